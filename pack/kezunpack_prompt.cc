#include "kezunpack_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>

namespace KEZPACK {

namespace {

bool g_inputGivenUp = false;

SECRET_TEXT readWord() {
  if (g_inputGivenUp) return SECRET_TEXT();
  size_t consumed = 0;
  auto next = [&consumed]() {
    if (consumed == kAnswerInputLimit) {
      g_inputGivenUp = true;
      return EOF;
    }
    ++consumed;
    return getchar();
  };
  int c;
  do {
    c = next();
  } while (c != EOF && isspace(c));
  SECRET_TEXT word;
  word.reserve(kAnswerBuffer);
  bool tooLong = false;
  while (c != EOF && !isspace(c)) {
    if (word.size() + 1 < kAnswerBuffer) {
      const char byte = static_cast<char>(c);
      word.append(&byte, 1);
    } else {
      tooLong = true;
    }
    c = next();
  }
  return tooLong || g_inputGivenUp ? SECRET_TEXT() : word;
}

// The signals that end a run at a terminal, for which the terminal must
// get its echo back first.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The terminal's settings as they were, for the handler; valid while
// g_hidden is set.
struct termios g_shown;
volatile sig_atomic_t g_hidden = 0;

void restoreAndEnd(int signal) {
  if (g_hidden) tcsetattr(STDIN_FILENO, TCSANOW, &g_shown);
  // Ends the process as the signal would have: blocked while this handler
  // runs, it is delivered with the default action once it returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// While it lives, a terminal on standard input does not echo what is typed
// but the line end; its settings and the signals' actions come back at the
// end. Nothing is changed where standard input is no terminal.
class HiddenTyping {
 public:
  HiddenTyping() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_shown) != 0) return;
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction ending = {};
      ending.sa_handler = restoreAndEnd;
      sigemptyset(&ending.sa_mask);
      sigaction(kEndingSignals[i], nullptr, &earlier_[i]);
      // One ignored from the start (nohup) stays ignored.
      if (earlier_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &ending, nullptr);
    }
    struct termios hidden = g_shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    g_hidden = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0) g_hidden = 0;
    changed_ = true;
  }
  ~HiddenTyping() {
    if (!changed_) return;
    if (g_hidden) tcsetattr(STDIN_FILENO, TCSANOW, &g_shown);
    g_hidden = 0;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &earlier_[i], nullptr);
  }
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

 private:
  bool changed_ = false;
  struct sigaction earlier_[kSignalCount];
};

void show(const char* prompt) {
  fputs(prompt, stdout);
  fflush(stdout);
}

}  // namespace

SECRET_TEXT ask(const char* prompt, bool secret) {
  if (!secret) {
    show(prompt);
    return readWord();
  }
  // Hidden before the prompt shows: nothing typed after it is echoed.
  HiddenTyping hidden;
  show(prompt);
  return readWord();
}

}  // namespace KEZPACK

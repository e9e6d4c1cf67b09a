// WEB_FETCH: construction, the request text, the debug dump, and what the
// head of a reply says of where its body starts and how long it is.
#include "webfetch.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fresh_file.h"
#include "kez_settings.h"
#include "rosetta.h"
#include "xencode.h"

// The ceiling for largest_reply; setLargestReply clamps any larger value to it, so a reply can
// never be held beyond what an int length describes.
const size_t WEB_FETCH::kLargestReply = INT_MAX;

// Each receive asks for at most recv_chunk bytes. The time-out and the least bytes start from the
// build settings until the setters change them.
WEB_FETCH::WEB_FETCH(int method)
    : XERROR("WEB_FETCH"),
      method(method),
      recv_chunk(500000),
      debug(false),
      timeout_seconds(KEZ_SETTINGS::kFetchTimeoutSeconds),
      least_bytes(KEZ_SETTINGS::kFetchLeastBytes),
      largest_reply(kLargestReply) {
  // The object is still built; buildRequest then gives an empty request and true.
  if (method != kGet && method != kPost) setInvalid("Invalid method");
}

WEB_FETCH::~WEB_FETCH() = default;

void WEB_FETCH::setDebug(bool on) { debug = on; }

void WEB_FETCH::setTimeout(int seconds) {
  // Values below 1 are ignored, so fetch_probe's default of 0 (no --timeout) keeps the build
  // setting.
  if (seconds >= 1) timeout_seconds = seconds;
}

void WEB_FETCH::setLeastBytes(int bytes) {
  if (bytes >= 1) least_bytes = bytes;
}

// Only values are URL-encoded; names are copied as they stand. A null form gives an empty string
// and true.
bool WEB_FETCH::encodeForm(const ROSETTA* form, std::string* encoded, std::string* error) {
  encoded->clear();
  if (form == nullptr) return true;
  std::string value;
  for (int i = 0; i < form->count(); ++i) {
    const std::string& name = form->getName(i);
    const std::string text = form->getString(i);
    // binToUrl takes an int length, so a value longer than INT_MAX is refused here rather than
    // truncated in the cast.
    if (text.size() > static_cast<size_t>(INT_MAX) ||
        !XENCODE::binToUrl(text.data(), static_cast<int>(text.size()), &value)) {
      *error = "binToUrl failed for param \"" + name + "\"";
      return false;
    }
    // The '&' goes before every field but the first, so two fields give "a=..&b=..", with no
    // trailing separator.
    if (i > 0) *encoded += '&';
    *encoded += name;
    *encoded += '=';
    *encoded += value;
  }
  return true;
}

bool WEB_FETCH::buildRequest(const std::string& host, const std::string& cgi, const ROSETTA* form,
                             std::string* request, std::string* error) const {
  request->clear();
  // Only an object made invalid by its constructor reaches this line.
  if (method != kGet && method != kPost) return true;
  std::string fields;
  if (!encodeForm(form, &fields, error)) return false;
  // The client reads until the server closes, so it asks the server to close
  // after the reply (an HTTP/1.1 server keeps the connection open otherwise).
  if (method == kPost) {
    *request = "POST " + cgi + " HTTP/1.1\r\nHost: " + host +
               "\r\nConnection: close"
               "\r\nUser-Agent: RUVO_WEBFETCH_POST\r\nContent-Type: application/x-www-form-urlencoded"
               "\r\nContent-Length: " +
               std::to_string(fields.size()) + "\r\n\r\n" + fields;
  } else {
    *request = "GET " + cgi + (fields.empty() ? "" : "?" + fields) + " HTTP/1.1\r\nHost: " + host +
               "\r\nConnection: close"
               "\r\nUser-Agent: RUVO_WEBFETCH_GET\r\n\r\n";
  }
  return true;
}

// The working directory may be shared: the dump replaces whatever stands at
// its name without writing through a link planted there.
void WEB_FETCH::writeDebugDump(const std::string& request) const {
  // If the file cannot be created, the dump is skipped silently and the fetch goes on.
  FILE* dump = createFreshFile("webfetch.dbg");
  if (dump == nullptr) return;
  fprintf(dump, "<p>\nREQ: \"%s\"\n<p>", request.c_str());
  fclose(dump);
}

bool WEB_FETCH::prepareRequest(const std::string& host, const std::string& cgi,
                               const ROSETTA* form, std::string* request,
                               std::string* error) const {
  if (!buildRequest(host, cgi, form, request, error)) return false;
  if (debug) writeDebugDump(*request);
  return true;
}

// Passes ok through unchanged; it only prints, and only for a failure in debug mode.
bool WEB_FETCH::reportFailure(bool ok, const std::string& error) const {
  if (!ok && debug) printf("\n!<-- ErrMsg %s -->\n", error.c_str());
  return ok;
}

bool WEB_FETCH::fetch(const std::string& host, int port, const std::string& cgi,
                      const ROSETTA* form, XBINOB* reply, std::string* error) {
  std::string request;
  // A form that cannot be encoded returns here, before reportFailure, so that error is never
  // printed even in debug mode.
  if (!prepareRequest(host, cgi, form, &request, error)) return false;
  return reportFailure(fetchUrl(host, port, request, reply, error), *error);
}

bool WEB_FETCH::fetch(const std::string& host, int port, const std::string& cgi,
                      const ROSETTA* form, GrowingBlock* reply, std::string* error,
                      REPLY_BOUND* bound) {
  std::string request;
  if (!prepareRequest(host, cgi, form, &request, error)) return false;
  return reportFailure(fetchUrl(host, port, request, reply, error, bound), *error);
}

// Example: "HTTP/1.1 200 OK\r\n\r\nabc" (22 bytes) has CR LF CR LF at offsets 15 to 18, so the
// result is 19 and the body is "abc". With no empty line the whole reply counts as headers.
int WEB_FETCH::headersSize(const unsigned char* data, int length) {
  if (length <= 0 || data == nullptr) return 0;
  for (int i = 0; i + 3 < length; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      return i + 4;
    }
  }
  return length;
}

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Whether the name of the header line that starts at line, nameLength
// bytes, is `name` (given in lower case), compared without regard to case.
bool headerNamed(const unsigned char* line, size_t nameLength, const char* name) {
  const size_t wanted = strlen(name);
  // Lengths must match exactly, so a name with a blank before its colon never matches.
  if (nameLength != wanted) return false;
  for (size_t i = 0; i < wanted; ++i) {
    if (tolower(line[i]) != name[i]) return false;
  }
  return true;
}

}  // namespace

bool WEB_FETCH::contentLength(const unsigned char* headers, size_t size, size_t* length) {
  bool found = false;
  size_t first = 0;
  // The status line comes first; each header line after it is a name, ":"
  // and a value with blanks around it.
  const unsigned char* end = headers + size;
  // Skips the status line. Headers with no newline at all leave the loop unrun and give false.
  const unsigned char* line = static_cast<const unsigned char*>(memchr(headers, '\n', size));
  // ++line steps past the '\n' just found; a final newline at the very end stops the loop.
  while (line != nullptr && ++line < end) {
    const unsigned char* next = static_cast<const unsigned char*>(memchr(line, '\n', end - line));
    const unsigned char* stop = next == nullptr ? end : next;
    // The colon is looked for within this line only, so the closing empty line and any line
    // without one are skipped.
    const unsigned char* colon = static_cast<const unsigned char*>(memchr(line, ':', stop - line));
    if (colon != nullptr) {
      const size_t nameLength = static_cast<size_t>(colon - line);
      // A Transfer-Encoding line gives false at once, even after a Content-Length has been read.
      if (headerNamed(line, nameLength, "transfer-encoding")) return false;
      if (headerNamed(line, nameLength, "content-length")) {
        const unsigned char* value = colon + 1;
        const unsigned char* valueEnd = stop;
        while (valueEnd > value && (isBlank(valueEnd[-1]) || valueEnd[-1] == '\r')) --valueEnd;
        while (value < valueEnd && isBlank(*value)) ++value;
        if (value == valueEnd) return false;
        size_t number = 0;
        for (; value < valueEnd; ++value) {
          if (*value < '0' || *value > '9') return false;
          const size_t digit = static_cast<size_t>(*value - '0');
          // Saturates at SIZE_MAX instead of wrapping, so a huge length can never pass for a small
          // one.
          number = number > (SIZE_MAX - digit) / 10 ? SIZE_MAX : number * 10 + digit;
        }
        // Repeated headers must agree by value, so "5" and "05" are accepted together, while "5"
        // and "6" give false.
        if (found && number != first) return false;
        found = true;
        first = number;
      }
    }
    line = next;
  }
  // *length is written only when a length was found; on false it is left untouched.
  if (found) *length = first;
  return found;
}

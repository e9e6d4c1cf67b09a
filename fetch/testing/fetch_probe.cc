// fetch_probe: drives the fetch library from the command line for the tests
// that talk to the test repository (tests/repo_server.py). Not shipped.
//
//   fetch_probe keys upload APPID ID TAG TN SEQ
//   fetch_probe keys download APPID TN KEY24 EMD5
//   fetch_probe keys file P1 P2 P3 P4 P5 P6 P7
//       print the transfer key.
//   fetch_probe pack KEY IN OUT [CHUNKSIZE]
//   fetch_probe unpack KEY IN OUT
//       COMCRYPT over a whole file; prints the result text, the input MD5,
//       the output length and the output MD5, one a line.
//   fetch_probe filenc password NAME
//       print the transfer file password of NAME.
//   fetch_probe filenc pack|unpack buffer|object NAME IN OUT [CHUNKSIZE]
//       FILER_ENC over a file read with its loadFile, in buffers or binary
//       objects, with chunks of CHUNKSIZE bytes; prints as pack and unpack.
//   fetch_probe http [options] HOST CGI FORM
//       one WEB_FETCH exchange with the fields of the tree text FORM; prints
//       "true" or "false", then the error text; the reply goes to reply.bin.
//   fetch_probe download [options] --key FILE --hosts H1,H2,.. --tn TN
//                        (--gene DT CH MP VE | --link br|rc ID) --base NAME
//       a whole download through the driver (FETCH_UTIL::fetchFile, verbose)
//       with fail-over between the hosts, into NAME plus the reply's suffix
//       and extension. Exit status 0 only when the file was created.
//   options: --get, --debug, --timeout SECONDS, --seed N (server order),
//            --port N (shown in the trace only)
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bulcom.h"
#include "comcrypt.h"
#include "fetutil.h"
#include "file_reader.h"
#include "filenc.h"
#include "ftarget.h"
#include "reposit.h"
#include "rosetta.h"
#include "webfetch.h"
#include "xbinob.h"

namespace {

struct Options {
  int method = WEB_FETCH::kPost;
  bool debug = false;
  int timeout = 0;
  int port = 80;
  bool seeded = false;
  unsigned seed = 0;
  std::string keyFile;
  std::vector<std::string> hosts;
  int tn = 0;
  bool gene = true;
  std::string dataType;
  int chromosome = 0;
  bool mapFile = false;
  int release = 0;
  bool returned = false;
  int linkId = 0;
  std::string base;
  std::vector<std::string> positional;
};

int usage() {
  fprintf(stderr, "usage: see the opening comment of fetch/testing/fetch_probe.cc\n");
  return 2;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    items.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

bool parseOptions(int argc, char** argv, int first, Options* options) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](int k) { return i + k < argc ? std::string(argv[i + k]) : std::string(); };
    if (arg == "--get") {
      options->method = WEB_FETCH::kGet;
    } else if (arg == "--debug") {
      options->debug = true;
    } else if (arg == "--timeout" && i + 1 < argc) {
      options->timeout = atoi(value(1).c_str());
      ++i;
    } else if (arg == "--port" && i + 1 < argc) {
      options->port = atoi(value(1).c_str());
      ++i;
    } else if (arg == "--seed" && i + 1 < argc) {
      options->seeded = true;
      options->seed = static_cast<unsigned>(strtoul(value(1).c_str(), nullptr, 10));
      ++i;
    } else if (arg == "--key" && i + 1 < argc) {
      options->keyFile = value(1);
      ++i;
    } else if (arg == "--hosts" && i + 1 < argc) {
      options->hosts = splitList(value(1));
      ++i;
    } else if (arg == "--tn" && i + 1 < argc) {
      options->tn = atoi(value(1).c_str());
      ++i;
    } else if (arg == "--base" && i + 1 < argc) {
      options->base = value(1);
      ++i;
    } else if (arg == "--gene" && i + 4 < argc) {
      options->gene = true;
      options->dataType = value(1);
      options->chromosome = atoi(value(2).c_str());
      options->mapFile = atoi(value(3).c_str()) != 0;
      options->release = atoi(value(4).c_str());
      i += 4;
    } else if (arg == "--link" && i + 2 < argc) {
      options->gene = false;
      options->returned = value(1) == "rc";
      options->linkId = atoi(value(2).c_str());
      i += 2;
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else {
      options->positional.push_back(arg);
    }
  }
  return true;
}

int keys(const std::vector<std::string>& args) {
  auto number = [&](size_t i) { return atoi(args[i].c_str()); };
  if (args.size() == 6 && args[0] == "upload") {
    printf("%s\n", BULCOM::getUploadPWGene(number(1), number(2), args[3], number(4), number(5)).c_str());
  } else if (args.size() == 5 && args[0] == "download") {
    printf("%s\n",
           BULCOM::getDownloadPW(number(1), number(2), SECRET_TEXT(args[3]), args[4]).c_str());
  } else if (args.size() == 8 && args[0] == "file") {
    printf("%s\n", BULCOM::getUploadPWFile(number(1), number(2), number(3), number(4), number(5),
                                           number(6), number(7)).c_str());
  } else {
    return usage();
  }
  return 0;
}

bool writeFile(const std::string& path, const char* mode, const unsigned char* bytes, size_t n) {
  FILE* file = fopen(path.c_str(), mode);
  if (file == nullptr) return false;
  const bool ok = n == 0 || fwrite(bytes, 1, n, file) == n;
  return fclose(file) == 0 && ok;
}

bool readFile(const std::string& path, std::string* bytes) {
  FILE* file = openRegularFile(path);
  if (file == nullptr) return false;
  unsigned char* block = nullptr;
  size_t length = 0;
  const FileRead read = readWhole(file, static_cast<size_t>(INT_MAX), &block, &length);
  fclose(file);
  if (read != FileRead::kEnd) return false;
  bytes->assign(reinterpret_cast<const char*>(block), length);
  free(block);
  return true;
}

int container(const std::string& command, const std::vector<std::string>& args) {
  std::string input;
  if (args.size() < 3 || !readFile(args[1], &input)) return usage();
  COMCRYPT box(args[0]);
  if (args.size() > 3 && !box.setChunkSize(atoi(args[3].c_str()))) return usage();
  std::string inputMd5 = "(unset)", outputMd5 = "(unset)";
  long long length = -2;
  unsigned char* out = nullptr;
  const auto data = reinterpret_cast<const unsigned char*>(input.data());
  const long long n = static_cast<long long>(input.size());
  const std::string result = command == "pack"
                                 ? box.pack(n, data, &inputMd5, &length, &out, &outputMd5)
                                 : box.unpack(n, data, &inputMd5, &length, &out, &outputMd5);
  printf("%s\n%s\n%lld\n%s\n", result.c_str(), inputMd5.c_str(), length, outputMd5.c_str());
  if (out != nullptr) writeFile(args[2], "wb", out, static_cast<size_t>(length));
  free(out);
  return 0;
}

int filenc(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "password") {
    printf("%s\n", FILER_ENC::getEncPW(args[1]).c_str());
    return 0;
  }
  if (args.size() < 5 || (args[0] != "pack" && args[0] != "unpack")) return usage();
  if (args.size() > 5) {
    const int chunkSize = atoi(args[5].c_str());
    if (chunkSize < 20) return usage();
    COMCRYPT::chunk_size_default = chunkSize;
  }
  const bool pack = args[0] == "pack";
  const std::string& name = args[2];
  unsigned char* input = nullptr;
  long long inputLength = -1;
  const std::string loaded = FILER_ENC::loadFile(args[3], &input, &inputLength);
  if (!loaded.empty()) {
    printf("%s\n", loaded.c_str());
    return 1;
  }
  std::string inputMd5 = "(unset)", outputMd5 = "(unset)", result;
  long long length = -2;
  unsigned char* out = nullptr;
  XBINOB object;
  if (args[1] == "object") {
    const XBINOB in(static_cast<int>(inputLength), input);
    result = pack ? FILER_ENC::comcrypt(name, &object, &outputMd5, &in, &inputMd5)
                  : FILER_ENC::uncomcrypt(name, &object, &outputMd5, &in, &inputMd5);
    length = result.empty() ? object.size() : -1;
  } else {
    result = pack ? FILER_ENC::comcrypt(name, &out, &length, &outputMd5, input, inputLength,
                                        &inputMd5)
                  : FILER_ENC::uncomcrypt(name, &out, &length, &outputMd5, input, inputLength,
                                          &inputMd5);
  }
  free(input);
  printf("%s\n%s\n%lld\n%s\n", result.c_str(), inputMd5.c_str(), length, outputMd5.c_str());
  const unsigned char* bytes = out != nullptr ? out : object.data();
  if (bytes != nullptr) writeFile(args[4], "wb", bytes, static_cast<size_t>(length));
  free(out);
  return 0;
}

int http(const Options& options) {
  if (options.positional.size() != 3) return usage();
  WEB_FETCH client(options.method);
  client.setDebug(options.debug);
  client.setTimeout(options.timeout);
  ROSETTA form(options.positional[2]);
  XBINOB reply;
  std::string error;
  const bool ok = client.fetch(options.positional[0], options.port, options.positional[1],
                               form.isEmpty() ? nullptr : &form, &reply, &error);
  printf("%s\n%s", ok ? "true" : "false", error.c_str());
  writeFile("reply.bin", "wb", reply.data(), static_cast<size_t>(reply.size()));
  return 0;
}

// The driver itself, verbose, with the hosts in the order given (before
// any draw) and the request filled as a program would fill it.
int download(const Options& options) {
  FETCH_UTIL::auth_file = options.keyFile;
  FETCH_UTIL::remote_script = "ward.cgi";
  FETCH_UTIL::username = "tester";
  FETCH_UTIL::verbose = true;
  FETCH_UTIL::debug = options.debug;
  FETCH_TARGET target(options.debug);
  // After the list's own seeding, before any draw: the order is then fixed.
  if (options.seeded) srand(options.seed);
  for (const std::string& host : options.hosts) target.addTarget(host);
  FETCH_UTIL::target = &target;
  if (options.base.empty() || !FETCH_UTIL::loadAuthentication()) return 1;
  FETCH_UTIL::sequence = 1;

  ROSETTA request;
  SECRET_TEXT uploadKey;
  const int appId = FETCH_UTIL::app_id;
  if (options.gene) {
    REPOSITORY::fillGeneRequest(&request, appId, options.chromosome, options.dataType, options.tn,
                                1, "unx", "tester", options.mapFile, options.release);
    uploadKey = BULCOM::getUploadPWGene(appId, options.chromosome, options.dataType, options.tn, 1);
  } else {
    REPOSITORY::fillLinkRequest(&request, appId, options.returned, options.linkId, options.tn, 1,
                                "unx", "tester");
    uploadKey = BULCOM::getUploadPWGene(appId, options.linkId, options.returned ? "rc" : "br",
                                        options.tn, 1);
  }
  if (!REPOSITORY::addRequestCopy(&request, FETCH_UTIL::enc_key, options.debug, uploadKey)) {
    printf("\nInternal encryption failure #UK\n");
    return 1;
  }
  WEB_FETCH client(options.method);
  client.setTimeout(options.timeout);
  const bool created = FETCH_UTIL::fetchFile(&client, &request, options.tn, options.base, nullptr);
  FETCH_UTIL::target = nullptr;
  printf("\n");
  return created ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keys") return keys(args);
  if (command == "pack" || command == "unpack") return container(command, args);
  if (command == "filenc") return filenc(args);
  Options options;
  if (!parseOptions(argc, argv, 2, &options)) return usage();
  if (command == "http") return http(options);
  if (command == "download") return download(options);
  return usage();
}

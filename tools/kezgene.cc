// kezgene's driver: its usage text, its settings and flags, the genotype
// request and the base name of the file it downloads.
#include "kezgene.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "bulcom.h"
#include "download_tool.h"
#include "fetutil.h"
#include "memory_guard.h"
#include "reposit.h"
#include "rosetta.h"

namespace {

// The flags -a, -c, -d, -h, -i, -m and -v are always listed, while -g, -r, -s and -u are printed
// only in debug mode.
const DOWNLOAD_TOOL::Program kProgram = {
    "kezgene", __DATE__ " " __TIME__,
    "\nUsage: kezgene datatype [flags]"
    "\n -a\tauthentication file (application_id + 24-char key)"
    "\n -c\tchromosome (1-26, X, Y, XY or MT)"
    "\n -d\tname of output datafile"
    "\n -h\tshow this usage message then exit"
    "\n -i\tshow program version information only then exit"
    "\n -m\tfetch mapping/family file associated with datatype"
    "\n -v\tverbose mode on",
    "\n\n -g\tuse GET"
    "\n -r\tspecify data release (version)"
    "\n -s\tspecify cgi target Script"
    "\n -u\tspecify server url/address"};

// Bounds on the data type's length, checked by validDataType: "snp" (3) passes, while "ab" (2) and
// any seven-character type are refused.
constexpr size_t kShortestDataType = 3;
constexpr size_t kLongestDataType = 6;
// Chromosomes run from 1 to 26, and a chr_id of 0 means none was given.
constexpr int kChromosomes = 26;
// Chromosomes 23 to 26 go by these names, in requests' names and on the
// command line (in either case).
constexpr int kFirstNamedChromosome = 23;
// Index i names chromosome 23 + i, so "MT" is 26. The loop in readChromosome covers 26 - 23 + 1 =
// 4 names, exactly these.
const char* const kChromosomeNames[] = {"X", "Y", "XY", "MT"};

std::string data_type;
int chr_id = 0;
// Stays -1 unless -r gives a positive release, and is passed to the request as it stands.
int data_version = -1;
bool map_file_request = false;
std::string data_file;  // -d: kept, though the file is named by the server
// Lives for the whole process, which DOWNLOAD_RUN needs because it keeps a reference to it.
DOWNLOAD_TOOL::CommonSettings common;

bool isChromosome(int chromosome) { return chromosome >= 1 && chromosome <= kChromosomes; }

// -c: the leading number, or failing that one of the chromosomes' names.
int readChromosome(const char* value) {
  const int number = DOWNLOAD_TOOL::leadingNumber(value);
  // A number wins even when out of range: "27" gives 27, which the caller refuses. Both "0" and
  // text without digits fall through to the names.
  if (number != 0) return number;
  std::string name = value;
  for (char& c : name) {
    // Upper-cased so that "x", "xy" and "mt" match, and "x" gives 23.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (int i = 0; i < kChromosomes - kFirstNamedChromosome + 1; ++i) {
    if (name == kChromosomeNames[i]) return kFirstNamedChromosome + i;
  }
  return 0;
}

std::string chromosomeName(int chromosome) {
  // For example, 7 gives "7" and 24 gives "Y". A chr_id outside 1 to 26 is refused by ownFlag
  // before any name is built.
  return chromosome < kFirstNamedChromosome
             ? std::to_string(chromosome)
             : kChromosomeNames[chromosome - kFirstNamedChromosome];
}

DOWNLOAD_TOOL::FlagResult ownFlag(char letter, const char* value) {
  using DOWNLOAD_TOOL::FlagResult;
  // Both cases are matched here because readFlags passes the letter as typed. -m takes no value
  // and ignores anything joined to it.
  switch (letter) {
    case 'c':
    case 'C':
      chr_id = readChromosome(value);
      if (!isChromosome(chr_id)) {
        printf("\nChromosome (%s) out of range 1-26 and not X, Y, XY or MT", value);
        return FlagResult::kRefused;
      }
      return FlagResult::kTaken;
    case 'd':
    case 'D':
      data_file = value;
      return FlagResult::kTaken;
    case 'm':
    case 'M':
      map_file_request = true;
      return FlagResult::kTaken;
    case 'r':
    case 'R':
      data_version = DOWNLOAD_TOOL::leadingNumber(value);
      // leadingNumber gives 0 for text without a number, so "-rabc" is refused just like "-r0".
      if (data_version <= 0) {
        printf("\nData Release version (%d) must be positive", data_version);
        return FlagResult::kRefused;
      }
      return FlagResult::kTaken;
    default:
      return FlagResult::kUnknown;
  }
}

// The data type names the file, so a "/" in it would take the file out of
// the working directory.
bool validDataType(const std::string& type) {
  return type.size() >= kShortestDataType && type.size() <= kLongestDataType &&
         type.find('/') == std::string::npos;
}

std::string baseName() {
  std::string base = "kez";
  // For example, type "snp" with chromosome 23 and no -m gives "kez_snp_chrX". With -m, or for
  // type "rel", the application id follows "kez".
  if (map_file_request || data_type == "rel") base += std::to_string(FETCH_UTIL::app_id);
  base += "_" + data_type;
  if (chr_id > 0) base += "_chr" + chromosomeName(chr_id);
  return base;
}

// The whole program, but for a lack of memory.
int program(int argc, char** argv) {
  DOWNLOAD_TOOL::prepareProcess();
  DOWNLOAD_TOOL::printBanner(kProgram);
  FETCH_UTIL::remote_script = "ward.cgi";
  // The data type must be the first argument, ahead of any flag.
  if (argc < 2) {
    return DOWNLOAD_TOOL::refuse(kProgram, "\nMissing compulsory parameters");
  }
  data_type = argv[1];
  if (!validDataType(data_type)) {
    return DOWNLOAD_TOOL::refuse(kProgram, "\nInvalid datatype \"" + data_type + "\"");
  }
  // Flags start at argv[2]. kDone from -h, or kFailed from a refused flag, ends the program with
  // that status.
  const int flags = DOWNLOAD_TOOL::readFlags(kProgram, argc, argv, 2, &common, ownFlag);
  if (flags != DOWNLOAD_TOOL::kGoOn) return flags;
  // Checked after all flags are read, so -m and -c may come in either order.
  if (map_file_request && !isChromosome(chr_id)) {
    return DOWNLOAD_TOOL::refuse(kProgram, "\nChromosome must be specified when requesting map");
  }

  DOWNLOAD_TOOL::DOWNLOAD_RUN run(common);
  if (!run.prepare()) return DOWNLOAD_TOOL::kFailed;
  if (FETCH_UTIL::verbose) {
    printf("\nRequest(%d) %s for Datatype \"%s\"", FETCH_UTIL::sequence,
           map_file_request ? "Mapping" : "", data_type.c_str());
    if (chr_id > 0) printf(" Chrom:%d", chr_id);
  }
  // The same second stamps the request, derives the upload key and is passed to download.
  const int tn = static_cast<int>(time(nullptr));
  ROSETTA request;
  REPOSITORY::fillGeneRequest(&request, FETCH_UTIL::app_id, chr_id, data_type, tn,
                              FETCH_UTIL::sequence, FETCH_UTIL::getOpSys(), FETCH_UTIL::username,
                              map_file_request, data_version);
  const SECRET_TEXT uploadKey =
      BULCOM::getUploadPWGene(FETCH_UTIL::app_id, chr_id, data_type, tn, FETCH_UTIL::sequence);
  return run.download(&request, tn, uploadKey, baseName());
}

}  // namespace

int main_kezgene(int argc, char** argv) {
  return DOWNLOAD_TOOL::guardMemory(program, argc, argv);
}

// kezconv: converts a plain dataset file into one of the output formats.
//
//   kezconv input_file format [-oF] [-eE] [-gGN] [-iI] [-sS] [-xX]
//
// Exit status 0 when the conversion succeeded or the usage was asked for
// (no argument); 1 when the command line is refused (an input file without
// a format included), the output failed (the memory running out among the
// causes: "Output failure: out of memory") or the converter ended invalid.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "kez2base.h"
#include "kez_util.h"
#include "kezconv_cli.h"
#include "staged_file.h"
#include "startup_memory.h"

namespace {

STARTUP_MEMORY_CHECK("\nOutput failure: out of memory\n")

int convertAsAsked(int argc, char* argv[]) {
  std::string invoked = argc > 0 ? argv[0] : "";
  KEZ2BASE::string2Lower(&invoked);
  if (invoked.find(exe_name) == std::string::npos) {
    std::printf("\nFAIL: invalid exe name");
    return 1;
  }
  if (argc < 3) {
    // No argument at all is how the usage is asked for; an input file
    // without a format is a conversion that cannot be done.
    showUsage();
    return argc < 2 ? 0 : 1;
  }

  KezconvSettings settings;
  if (!readFlags(argc, argv, 3, &settings)) {
    showUsage();
    return 1;
  }
  if (selectionsConflict(settings)) {
    std::printf("\nInclusion and exclusion options (-i, -s, -x ) cannot be used together");
    showUsage();
    return 1;
  }

  std::unique_ptr<KEZ2BASE> converter(KEZ2BASE::createConverter(argv[2]));
  if (converter == nullptr) {
    std::printf("\nUnrecognised format \"%s\"", argv[2]);
    showFormats();
    return 1;
  }

  // What failed while the converter was made, before its sink was set.
  for (const std::string& error : *converter->getErrorsPtr()) xerrorCallback("", error);
  std::string result;
  if (converter->isValid()) {
    XERROR::setErrorCallBack(xerrorCallback);
    converter->setMessageCallback(messageCallback);
    if (!settings.efile.empty() && !converter->setEncodingFile(settings.efile)) {
      std::printf("\nInvalid encoding file \"%s\"", settings.efile.c_str());
      return 1;
    }
    converter->setFieldSingle(settings.sfield_id);
    if (!converter->setFieldList(settings.ilist, true)) {
      std::printf("\nInvalid field-inclusion list\ncontents should be a series of distinct"
                  " positive numbers, one per line.\n");
      return 1;
    }
    if (!converter->setFieldList(settings.xlist, false)) {
      std::printf("\nInvalid field-exclusion list\ncontents should be a series of distinct"
                  " positive numbers, one per line.\n");
      return 1;
    }
    try {
      result = converter->convert(argv[1], settings.outf);
    } catch (const std::bad_alloc&) {
      result = KEZ2BASE::out_of_memory;
      converter->endLog(result);
    } catch (...) {
      result = "\nInternal error - uncaught exception";
      converter->endLog(result);
    }
  }

  // The log, where there is one, ends with the same line.
  std::string ending = converter->endingLine(result);
  if (converter->isValid()) {
    if (converter->hasCaveats()) {
      std::printf("\n%d warning messages were generated - see logfile.",
                  converter->getNCaveats());
    }
    converter.reset();
    std::printf("\n%s\n", ending.empty() ? "Output finished" : ending.c_str());
    return ending.empty() ? 0 : 1;
  }
  std::printf("\n%s\n", ending.c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  KEZ_UTIL::outputId(exe_name);
  // An interrupted run (Ctrl-C, a closed session, a reader of its output
  // that stopped) must not leave its staged outputs behind.
  StagedFile::installSignalCleanup();
  try {
    return convertAsAsked(argc, argv);
  } catch (const std::bad_alloc&) {
    // Short of memory even for the closing lines: the staged outputs went
    // with the converter.
    std::printf("\nOutput failure: %s\n", KEZ2BASE::out_of_memory);
    return 1;
  }
}

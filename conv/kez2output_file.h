// kez2WriteOutputFile: the one file of each simple writer (csv, txt, lims,
// bulk, docs), announced, staged through the run's output set (it appears
// under its name only when the whole run succeeds; the set owns it), filled
// by write through its output buffer (Kez2OutputBuffer&, which the file
// receives a megabyte at a time) and closed. The result is "" or the
// failure text naming the file (and why, for one that would replace a file
// the run reads); one not created is not written.
#pragma once

#include <string>

#include "kez2base.h"
#include "kez2output_buffer.h"

enum class Kez2FileKind { kData, kDocument };

template <typename Write>
std::string kez2WriteOutputFile(const KEZ2BASE& writer, Kez2OutputSet& outputs,
                                const std::string& path, Write write,
                                Kez2FileKind kind = Kez2FileKind::kData) {
  const bool document = kind == Kez2FileKind::kDocument;
  writer.messageCallback((document ? "Document file: \"" : "Output data file: \"") + path + "\"");
  const std::string named = document ? " document file " : " output file ";
  std::string refusal;
  StagedFile* file = outputs.create(path, &refusal);
  if (file == nullptr) return "FAILURE, unable to open" + named + path + refusal;
  Kez2OutputBuffer buffer(*file);
  write(buffer);
  return buffer.close() ? "" : "FAILURE, unable to write" + named + path;
}

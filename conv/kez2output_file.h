// kez2WriteOutputFile: the one file of each simple writer (csv, txt, lims,
// bulk, docs), announced, staged through the run's output set (it appears
// under its name only when the whole run succeeds; the set owns it), filled
// by write and closed. The result is "" or the failure text naming the file
// (and why, for one that would replace a file the run reads); one not
// created is not written.
//
// write takes the file's output buffer (Kez2OutputBuffer&), or its stream
// (FILE*), which it never closes: a stream gets a buffer of the same size
// for the time it is written, so that either way the file receives its
// bytes a megabyte at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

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
  bool written;
  if constexpr (std::is_invocable_v<Write, Kez2OutputBuffer&>) {
    Kez2OutputBuffer buffer(*file);
    write(buffer);
    written = buffer.close();
  } else {
    std::unique_ptr<char[]> buffer(new char[Kez2OutputBuffer::kBytes]);
    // The stream lets go of the buffer before it goes, also when write
    // throws (closing again keeps the first outcome).
    struct CloseFirst {
      StagedFile* file;
      ~CloseFirst() { file->close(); }
    } close_first{file};
    std::setvbuf(file->stream(), buffer.get(), _IOFBF, Kez2OutputBuffer::kBytes);
    write(file->stream());
    written = file->close();
  }
  return written ? "" : "FAILURE, unable to write" + named + path;
}

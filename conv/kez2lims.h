// KEZ2LIMS: the output format "lims", a small XML order file base + ".xml"
// for the laboratory information management system.
//
// It accepts only datasets of the participant identifier column (and the
// group column when the dataset has groups) and writes an order header made
// from the dataset header's facts, then one participant element per record.
// Every value is escaped for XML and cleaned to valid UTF-8 (kez2XmlText),
// so the file is well-formed whatever the dataset holds. The columns are
// tested in convertFormat, before any file is created; the file is staged
// through the base's output set and appears under its name only when the
// run succeeds. The records come through the record loop
// (Kez2RecordLoop), which owns each while its element is written.
#pragma once

#include <string>

#include "kez2base.h"
#include "kez2output_buffer.h"

class KEZ2LIMS : public KEZ2BASE {
 public:
  KEZ2LIMS() = default;

  void checkHeaders() override;
  std::string convertFormat(std::string base) override;
  // Writes one column value of the current record as the comma-separated
  // writer makes its field (Kez2FieldText: double quotes doubled in a text,
  // "UNHANDLED" for blobs), escaped for XML; false, and nothing written, for
  // a value type no format writes, a member the record lacks, or when there
  // is no current record.
  bool outputValue(int column);

  // The order type of an application stage: "PAO", "MAO", "AAO", or "" for
  // a stage that has none.
  static const char* orderType(int appStage);
  // The text outputValue writes for the column of the record (unescaped);
  // false for a value type it does not handle or a member the record lacks.
  static bool valueText(const ROSETTA& record, const KEZ2BASE_COLUMN& column, std::string* text);

  static KEZ2BASE* factory();
  static int registration;

 private:
  // The result text when the columns do not make an order, else "".
  std::string refusedColumns() const;

  Kez2OutputBuffer* out_ = nullptr;  // the staged file's, during convertFormat
  const ROSETTA* record_ = nullptr;  // borrowed from the record loop while in use
  std::string value_;       // the current value's text
};

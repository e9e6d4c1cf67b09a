/*
 * Writes the lims order file. convertFormat first has refusedColumns check for the pid column,
 * plus the group column when the dataset has groups, and returns that refusal text before any file
 * is created. Otherwise kez2WriteOutputFile runs a writer that puts an ORDER header built from the
 * application stage, stage version, basket and run facts. It then puts one PARTICIPANT element per
 * record that Kez2RecordLoop hands over. While that writer runs, out_ and record_ point at the
 * staged buffer and the current record, and both are reset to null afterwards.
 */
#include "kez2lims.h"

#include "kez2fieldtext.h"
#include "kez2output_file.h"
#include "kez2recordloop.h"
#include "kez2recordtext.h"
#include "kez2safetext.h"
#include "rosetta.h"

int KEZ2LIMS::registration = 0;

KEZ2BASE* KEZ2LIMS::factory() { return new KEZ2LIMS(); }

void KEZ2LIMS::checkHeaders() {}

const char* KEZ2LIMS::orderType(int appStage) {
  switch (appStage) {
    case 0: return "PAO";
    case 1: return "MAO";
    case 2: return "AAO";
    // Stages outside 0 to 2, negatives included, get "", which convertFormat turns into
    // "ERROR-UNKNOWN" with a warning on standard output.
    default: return "";
  }
}

bool KEZ2LIMS::valueText(const ROSETTA& record, const KEZ2BASE_COLUMN& column,
                         std::string* text) {
  const Kez2RecordText::FieldKind kind = Kez2RecordText::kindOf(column.trt);
  const ROSE_BASE* member = record.pointerRoseBase(column.key);
  // Both refusals return before the clear, so on false the caller's text keeps whatever it held
  // before the call.
  if (kind == Kez2RecordText::FIELD_NONE || member == nullptr) return false;
  text->clear();
  if (kind == Kez2RecordText::FIELD_UNHANDLED) {
    *text = "UNHANDLED";
  } else {
    Kez2FieldText::appendMember(Kez2FieldText::kQuoted, *member, text);
  }
  return true;
}

bool KEZ2LIMS::outputValue(int column) {
  // out_ and record_ are set only while convertFormat's record loop runs, so outside it this
  // returns false and writes nothing.
  if (record_ == nullptr || out_ == nullptr || column < 0 || column >= getNCols()) return false;
  if (!valueText(*record_, columns[column], &value_)) return false;
  out_->put(kez2XmlText(value_));
  return true;
}

std::string KEZ2LIMS::refusedColumns() const {
  if (getNCols() != 1 && getNCols() != 2) return "Dataset is not suitable for lims format";
  // Example: a dataset with the columns pid and group but without groups is accepted, and only PID
  // is written for each participant.
  const bool pid_first = columns[0].nam == "pid";
  const bool group_second = getNCols() == 2 && columns[1].nam == "group";
  if (!pid_first || (has_groups && !group_second)) return "Fields not suitable for lims format";
  return "";
}

std::string KEZ2LIMS::convertFormat(std::string base) {
  const std::string refused = refusedColumns();
  if (!refused.empty()) return refused;

  return kez2WriteOutputFile(*this, outputs, base + ".xml", [this](Kez2OutputBuffer& out) {
    out_ = &out;
    std::string order_type = orderType(getAppStage());
    if (order_type.empty()) {
      order_type = "ERROR-UNKNOWN";
      std::printf("\nWarning, ORDER_TYPE/AppStage unrecognised");
    }
    out.put("<?xml version=\"1.0\" ?>\n<ORDER>");
    out.print("\n <ORDER_ID>%d</ORDER_ID>", getApplicationID());
    out.print("\n <ORDER_TYPE>%s</ORDER_TYPE>", order_type.c_str());
    out.print("\n <ORDER_TYPE_INDEX>%d</ORDER_TYPE_INDEX>", getStageVer());
    out.put("\n <QUVA>");
    out.print("\n  <PLUV_SIG>%s</PLUV_SIG>", kez2XmlText(pluvVersion()).c_str());
    out.print("\n  <BASKET_ID>%d</BASKET_ID>", getBasketID());
    out.print("\n  <RUN_ID>%d</RUN_ID>", getRunID());
    out.print("\n  <RUN_TYPE>%d</RUN_TYPE>", getRunType());
    out.put("\n </QUVA>");

    counterStart();
    Kez2RecordLoop(*this).run([this, &out](const ROSETTA& record, const Kez2RecordText&) {
      record_ = &record;
      // A missing identifier is a tree error; the element is written empty.
      out.put("\n <PARTICIPANT>\n  <PID>");
      out.put(kez2XmlText(record.getString(columns[0].key)));
      out.put("</PID>");
      if (has_groups) {
        out.put("\n  <GROUP>");
        out.put(kez2XmlText(record.getString(columns[1].key)));
        out.put("</GROUP>");
      }
      out.put("\n </PARTICIPANT>");
      record_ = nullptr;
      // The loop is told whether the buffer has failed after each participant, not only at the
      // end.
      return !out.failed();
    });
    out.put("\n</ORDER>");
    out_ = nullptr;
    counterFinalise();
  });
}

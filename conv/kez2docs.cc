/*
 * Writes the data dictionary as one HTML page, base + ".html", staged as a document. The page has
 * a head with the application id and the run facts, a table row per column with its count and
 * type, notes with totals, and a section for each coding used. The counts come from one full pass
 * over the records inside the page writer, made before the column table is written. Encodings are
 * loaded first, so that a column's coding can be described in its row.
 */
#include "kez2docs.h"

#include <algorithm>

#include "kez2output_file.h"
#include "kez2recordtext.h"
#include "kez2websafe.h"
#include "kez_settings.h"
#include "rosetta.h"

int KEZ2DOCS::registration = 0;

// The page names the build of this module, in the banner's form.
static const char kCompiled[] = __DATE__ " " __TIME__;

// Both %d take the application id, once for the title and once for the heading.
static const char kPageHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""
    " \"http://www.w3.org/TR/html4/loose.dtd\">\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<style type=\"text/css\">\n"
    "body {font-family: Arial, Verdana, sans-serif; }\n"
    "a:link {text-decoration: none; }\n"
    "td {vertical-align: top;}\n"
    "</style>\n"
    "<title>Corvane : Application %d</title>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Corvane : Data Dictionary for Application %d</h1>";

static const char kColumnTableHead[] =
    "\n<p>\n<table border cellspacing=\"0\">\n<tr><th>Column</th><th><a href=\"#udi\">UDI</a>"
    "</th><th><a href=\"#count\">Count</a></th><th>Type</th><th>Description</th></tr>";

static const char kNotes[] =
    "\n<li><a name=\"udi\">UDI</a> - the Unique Data Identifier for an item of data within the"
    " Corvane repository.  The format for standard data fields is <span style=\"white-space:"
    " nowrap;\">field_id<b>-</b>instance_index<b>.</b>array_index</span> with genomic SNPs"
    " begin prefixed by \"affy\".</li>"
    "\n<li><a name=\"count\">Count</a> - the number of non-empty rows present in this"
    " dataset.</li>";

KEZ2BASE* KEZ2DOCS::factory() { return new KEZ2DOCS(); }

// The counting pass finds members by column index (Kez2RecordText): records
// need no sorting.
KEZ2DOCS::KEZ2DOCS() : catalogue_base_(KEZ_SETTINGS::catalogue_base) { records_by_name = false; }

// Accepts every column, with no caveat and no validity error.
void KEZ2DOCS::checkHeaders() {}

// Maps the column type codes to their words; any other code shows "UNKNOWN!".
const char* KEZ2DOCS::describeType(int type) {
  switch (type) {
    case 11: return "Integer";
    case 21: return "Categorical (single)";
    case 22: return "Categorical (multiple)";
    case 31: return "Continuous";
    case 41: return "Text";
    case 51: return "Date";
    case 61: return "Time";
    case 101: return "Curve";
    case 201: return "Blob";
    case 901: return "Sequence";
    default: return "UNKNOWN!";
  }
}

// One count per column, raised for each record in which Kez2RecordText places a member at that
// column index. The row is released before its record is deleted.
std::vector<int> KEZ2DOCS::countValues() {
  std::vector<int> counts(columns.size(), 0);
  // Presence is the member's existence alone; tags are not consulted.
  Kez2RecordText row(columns);
  counterStart();
  while (ROSETTA* record = getInputData()) {
    row.load(record);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (row.member(i) != nullptr) ++counts[i];
    }
    row.load(nullptr);
    delete record;
    counterIncrement();
  }
  counterFinalise();
  return counts;
}

std::string KEZ2DOCS::udiCell(const KEZ2BASE_COLUMN& column) const {
  const std::string name = XCGI_makeWebSafe(column.nam);
  // A column with no field id, or one named by its bare id, gets plain text. For example, fid 31
  // named "31" stays plain, while "31-0.0" links to field.cgi?id=31.
  if (column.fid == 0 || column.nam == std::to_string(column.fid)) return name;
  if (column.fid > 0) {
    return "<a href=\"" + catalogue_base_ + "/field.cgi?id=" + std::to_string(column.fid) +
           "\">" + name + "</a>";
  }
  // In 64 bits: the absolute value of INT_MIN is no int.
  const long long search = -static_cast<long long>(column.fid);
  // A negative id links to the search page with its absolute value: fid -5 gives as=5.
  return "<a href=\"" + catalogue_base_ + "/gsearch.cgi?as=" + std::to_string(search) + "\">" +
         name + "</a>";
}

void KEZ2DOCS::writeColumnRows(Kez2OutputBuffer& out, const std::vector<int>& counts,
                               std::vector<int>* codings_used, int* runs) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const KEZ2BASE_COLUMN& column = columns[i];
    // The Column cell is the column's position, counted from 0.
    out.print("\n<tr><td style=\"text-align: right;\">%zu</td><td>", i);
    out.put(udiCell(column));
    out.print("</td><td style=\"text-align: right;\">%d</td>", counts[i]);
    // The Type and Description cells of a run of adjacent columns of one
    // field are the first column's, spanning the run.
    if (i == 0 || column.fid != columns[i - 1].fid) {
      size_t run_length = 1;
      while (i + run_length < columns.size() && columns[i + run_length].fid == column.fid) {
        ++run_length;
      }
      ++*runs;
      out.print("<td rowspan=\"%zu\"><span style=\"white-space: nowrap;\">%s</span></td>",
                run_length, describeType(column.trt));
      out.print("<td rowspan=\"%zu\">%s", run_length, XCGI_makeWebSafe(column.description).c_str());
      if (column.eid > 0) {
        out.print("<br>Uses data-coding <a href=\"%s/coding.cgi?id=%d\">%d</a>",
                  catalogue_base_.c_str(), column.eid, column.eid);
        // Each coding id is kept once, in order of first use, for the sections at the page's end.
        if (std::find(codings_used->begin(), codings_used->end(), column.eid) ==
            codings_used->end()) {
          codings_used->push_back(column.eid);
        }
        // Described only when the coding is among the loaded encodings; otherwise the row keeps
        // just the link.
        if (const ROSETTA* coding = getEncoding(column.eid)) describeCoding(out, coding);
      }
      out.put("</td>");
    }
    out.put("</tr>");
  }
}

std::string KEZ2DOCS::convertFormat(std::string base) {
  // Without the encoding file the page names the codings but describes none.
  if (!loadEncodings()) std::printf("\nUnable to open encodings file");

  // Called with the staged file's buffer, so the whole page, the counting pass included, is made
  // while the file is written.
  const auto write_page = [this](Kez2OutputBuffer& out) {
    const int application = getApplicationID();
    out.print(kPageHead, application, application);
    out.put("\n<p>\n<table>");
    out.print("\n<tr><td>Date Extracted:</td><td>%s</td></tr>", XCGI_makeWebSafe(created).c_str());
    out.print("\n<tr><td>Data columns:</td><td>%d%s</td></tr>", getNCols(),
              extract_all ? "" : " (subset)");
    out.put("\n</table>");
    out.print("\n<!-- Extraction version: %s -->", kez2CommentText(version).c_str());
    out.print("\n<!-- Basket ID: %d -->", getBasketID());
    out.print("\n<!-- Run ID: %d -->", getRunID());
    out.print("\n<!-- Kez2docs compiled: %s -->", kCompiled);
    out.put(kColumnTableHead);

    // Reads every record through getInputData, so the Count column and the rows-read note both
    // come from this one pass.
    const std::vector<int> counts = countValues();
    std::vector<int> codings_used;
    int runs = 0;
    writeColumnRows(out, counts, &codings_used, &runs);

    out.put("\n</table>\n<h3>Notes</h3>\n<ul>");
    out.put(kNotes);
    out.print("\n<li>Read %d rows of data", getNDataRead());
    // Asked twice, as the count's caveat counts each question while unknown.
    const bool expected_known = getNDataExpected() != -1;
    const int expected = getNDataExpected();
    if (expected_known) {
      out.print(", expected %d.", expected);
    } else {
      out.put(".");
    }
    out.put("</li>");
    out.print("\n<li>There are %d distinct data-fields present.</li>", runs);
    out.print("\n<li>There are %zu distinct data-codings used.</li>", codings_used.size());
    // The reference joins application, basket, run and run type with slashes.
    out.print("\n<li>KEZ reference for dataset: %d/%d/%d/%d.</li>", application, getBasketID(),
              getRunID(), getRunType());
    out.put("\n</ul>");

    // One section per coding, in the order of first use.
    for (int coding_id : codings_used) outputEncoding(out, coding_id);
    out.put("\n<hr>\nEND</body>\n</html>");
  };
  std::string result =
      kez2WriteOutputFile(*this, outputs, base + ".html", write_page, Kez2FileKind::kDocument);
  // The message is sent only when the file is written without a failure text.
  if (result.empty()) messageCallback("Main document created");
  return result;
}

/*
 * SummaryCsv takes its columns from the fields of the "device" event in the schema and fills each
 * row from the record's serialised line. SummaryJson joins the same lines into an array.
 * WriteSummary writes the CSV and then its JSON sibling, each whole, and stops at the first
 * failure, so error names the file that failed.
 */
#include "cli/batch/run_summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"

namespace t42rm::cli {

std::string SummaryJsonPath(const std::string& csvPath) {
  const std::string ext = ".csv";
  // The size test needs a name before the extension, so a file named ".csv" alone becomes
  // ".csv.json".
  if (csvPath.size() > ext.size() &&
      csvPath.compare(csvPath.size() - ext.size(), ext.size(), ext) == 0)
    return csvPath.substr(0, csvPath.size() - ext.size()) + ".json";
  return csvPath + ".json";
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    // Each quote is doubled inside the quoted field: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SummaryCsv(const std::vector<events::Device>& records) {
  std::vector<std::string> columns;
  // If the schema has no "device" event, columns stays empty and every row is just CRLF.
  for (const auto& e : events::Schema())
    if (e.name == "device") columns = e.fields;
  std::string csv;
  for (size_t i = 0; i < columns.size(); ++i) csv += (i ? "," : "") + columns[i];
  csv += "\r\n";
  for (const auto& r : records) {
    // Through the line, so that a cell holds exactly what the record says.
    const events::Json j = events::Json::parse(events::Line(r));
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) csv += ',';
      const auto it = j.find(columns[i]);
      if (it == j.end()) continue;  // an optional field not sent
      // Strings go in bare; numbers, booleans and nested values go in as their JSON text. A
      // missing field leaves an empty cell after its comma, so the columns stay aligned.
      csv += CsvField(it->is_string() ? it->get<std::string>() : it->dump());
    }
    csv += "\r\n";
  }
  return csv;
}

std::string SummaryJson(const std::vector<events::Device>& records) {
  std::string json = "[";
  for (size_t i = 0; i < records.size(); ++i)
    json += (i ? ",\n" : "\n") + events::Line(records[i]);
  return json + "\n]\n";
}

namespace {

bool WriteWhole(const std::string& path, const std::string& text,
                const std::vector<std::string>& notSameAs, std::string& error) {
  OutputFileRequest request;
  request.path = path;
  request.how = OutputOpen::kReplace;
  request.notSameAs = notSameAs;
  std::string why;
  std::FILE* f = OpenOutputFile(request, why);
  if (!f) {
    error = "cannot write the summary " + path + ": " + why;
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Both results are taken before either is tested, so the file is closed even when the write fell
  // short.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "cannot write the summary " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool WriteSummary(const std::string& csvPath, const std::vector<events::Device>& records,
                  const std::vector<std::string>& notSameAs, std::string& error) {
  // A failed CSV stops here, so no JSON is written and error keeps the CSV's message; a failed
  // JSON leaves the new CSV in place.
  return WriteWhole(csvPath, SummaryCsv(records), notSameAs, error) &&
         WriteWhole(SummaryJsonPath(csvPath), SummaryJson(records), notSameAs, error);
}

}  // namespace t42rm::cli

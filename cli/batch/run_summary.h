// The summary of a production run (`--summary FILE`): every unit of the batch
// or shift, one row each, written at its end as CSV for a spreadsheet and the
// same records as a JSON array beside it (SummaryJsonPath). The columns are
// the record line's fields in its order.
#pragma once

#include <string>
#include <vector>

#include "cli/views/events.h"

namespace t42rm::cli {

// "shift.csv" -> "shift.json"; a name without that extension gets ".json" added.
std::string SummaryJsonPath(const std::string& csvPath);

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a
// line end, as spreadsheets read it.
std::string CsvField(const std::string& text);
// The header row and one row per record, each ended by CRLF.
std::string SummaryCsv(const std::vector<events::Device>& records);
// The records as one JSON array, a record per line.
std::string SummaryJson(const std::vector<events::Device>& records);

// Writes both files (replacing earlier ones of the user's), neither of which
// may be one of notSameAs (the image, the record file); false with error set.
bool WriteSummary(const std::string& csvPath, const std::vector<events::Device>& records,
                  const std::vector<std::string>& notSameAs, std::string& error);

}  // namespace t42rm::cli

// Reading back the rows pdos batch wrote (CSV with a header line, or JSON
// lines), grouped by file: what --resume keeps of an earlier output and
// what --merge joins. The rows of one file stand together, as one write
// put them; each group keeps its rows' bytes as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "select/batch_rows.hpp"

namespace pdos::cli {

struct file_group {
  std::string file;    // the value of the file column
  std::string bytes;   // its rows, as written, each with its line end
  bool all_ok = true;  // every row has status "ok"
};

struct row_table {
  std::string header;              // CSV: the header line with its line end; JSON lines: empty
  std::vector<file_group> groups;  // in the order of the text
  bool cut = false;  // the text ends inside a row (a run that was killed): that row is left out
};

// Parses text. CSV: RFC 4180 records, the first one the header, whose
// first column is file and last two status and message; every record has
// the header's number of fields. JSON lines: one object per line with the
// string members "file" and "status". False with the reason (and the
// line, from 1) for anything else, or for the rows of one file in two
// places.
bool parse_row_table(std::string_view text, row_format format, row_table& t, std::string& why);

}  // namespace pdos::cli

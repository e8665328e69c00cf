/*
 * Joins the outputs of the shards into one table in list order. The rows of all parts are gathered
 * in memory by file, checked against the list in both directions, and only then written through an
 * atomic output, so a refused merge leaves an earlier result as it was.
 */
#include "cli/batch_merge.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch_files.hpp"
#include "select/words.hpp"

namespace pdos::cli {

void run_merge(const batch_options& opt, row_format format, std::ostream& out) {
  if (opt.from.empty()) usage("--merge needs --from LIST, the list the shards were made from");
  if (opt.files.empty()) usage("--merge needs the outputs of the shards (PART...)");
  if (!opt.selections.empty() || opt.resume || !opt.shard.empty()) {
    usage("--merge takes no selection, --resume or --shard");
  }
  // Only from is copied: opt.files holds the parts here, and batch_list would refuse files given
  // together with a list.
  batch_options list_opt;
  list_opt.from = opt.from;
  std::vector<std::string> list = batch_list(list_opt);
  std::string header;
  std::map<std::string, std::pair<std::string, std::string>> rows;  // file: part, bytes
  for (const std::string& part : opt.files) {
    row_table t;
    std::string why;
    if (!parse_row_table(read_whole(part, "the part"), format, t, why)) {
      usage("the part " + escaped(part) + ": " + why);
    }
    if (t.cut) usage("the part " + escaped(part) + " ends inside a row");
    if (format == row_format::csv) {
      // The first header found is the one the others must match; a part without one is accepted.
      if (header.empty()) header = t.header;
      if (!t.header.empty() && t.header != header) {
        usage("the part " + escaped(part) + " has other columns than " + escaped(opt.files[0]));
      }
    }
    for (file_group& g : t.groups) {
      // try_emplace leaves its arguments alone when the key exists, and at then points to the part
      // that held the file first.
      auto [at, fresh] = rows.try_emplace(g.file, part, std::move(g.bytes));
      if (!fresh) {
        usage(escaped(g.file) + " is in two parts: " + escaped(at->second.first) + " and " +
              escaped(part));
      }
    }
  }
  std::set<std::string> listed(list.begin(), list.end());
  for (const auto& [file, where] : rows) {
    if (listed.count(file) == 0) {
      usage("the part " + escaped(where.first) + " holds " + escaped(file) +
            ", which the list does not name");
    }
  }
  for (const std::string& file : list) {
    if (rows.count(file) == 0) usage("no part holds " + escaped(file) + " of the list");
  }
  batch_output o;
  open_atomic(o, opt.merge);
  o.write(header);
  // The checks above ensure that each lookup finds an entry, so operator[] adds none.
  for (const std::string& file : list) o.write(rows[file].second);
  close_output(o, out);
}

}  // namespace pdos::cli

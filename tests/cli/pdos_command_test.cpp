// The pdos binary: the result files against pdos-sum's for the selections
// that its dialogue can express, several selections in one run against one
// run each, and every ending: usage errors, selections that match nothing,
// faults of the PDOS file, and what is left of the outputs after them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

using outcome = pdos_test::pdos_outcome;

outcome pdos(const fs::path& dir, const std::vector<std::string>& args,
             const std::string& stdin_file = "") {
  return pdos_test::run_pdos(dir, args, stdin_file);
}

// pdos-sum's result for the answers after the two file names.
std::string dialogue_result(const scratch_dir& d, const std::string& answers) {
  fs::remove(d / "dialogue.dat");
  auto r = run_in(d.path, "in.pdos\ndialogue.dat\n" + answers);
  EXPECT_EQ(r.status, 0) << answers << r.diagnostics;
  return read_file(d / "dialogue.dat");
}

TEST(PdosSum, SameBytesAsTheDialogueForWhatItCanExpress) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  struct c {
    const char* selection;
    const char* answers;
  } cases[] = {
      {"all", "0\n0\n"},
      {"3", "3\n0\n"},
      {"12:n=4", "12\n4\n-1\n"},
      {"5:3p", "5\n3\n1\n9\n"},
      {"7:n=2,l=2,m=-2", "7\n2\n2\n-2\n"},
      {"Fe", "Fe\n0\n"},
      {"O:2s", "O\n2\n0\n9\n"},
      {"Fe2:4d", "Fe2\n4\n2\n9\n"},
      {"fe:n=3,l=1,m=0", "fe\n3\n1\n0\n"},
      {"all:3d", "0\n3\n2\n9\n"},
  };
  for (const c& x : cases) {
    std::string want = dialogue_result(d, x.answers);
    outcome r = pdos(d.path, {"sum", "in.pdos", x.selection});
    EXPECT_EQ(r.status, 0) << x.selection << r.err;
    EXPECT_EQ(r.err, "") << x.selection;
    EXPECT_EQ(r.out, want) << x.selection;
  }
  // And the examples with their stored results.
  const fs::path ex = PDOS_EXAMPLES;
  for (auto [sel, file] : {std::pair{"2:3d", "bafeo3-atom2-3d.dat"},
                           {"all", "bafeo3-all.dat"},
                           {"O", "bafeo3-O.dat"}}) {
    outcome r = pdos(ex, {"sum", "bafeo3.pdos", sel});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(ex / file)) << sel;
  }
}

TEST(PdosSum, SeveralSelectionsInOneRunAsOneRunEach) {
  scratch_dir d;
  const pdos_test::generated g = pdos_test::make_pdos();
  write_file(d / "in.pdos", g.text);
  const std::vector<std::string> sels = {"Fe:d",  "O:2p",         "1-4,7:p,m=0", "all:z=2",
                                         "Fe2:s", "fe:n=3,l=1=x", "12",          "all"};
  std::vector<std::string> args = {"sum", "in.pdos"};
  for (std::size_t i = 0; i < sels.size(); ++i) {
    args.push_back(sels[i] + "=many" + std::to_string(i) + ".dat");
  }
  outcome all = pdos(d.path, args);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "");
  for (std::size_t i = 0; i < sels.size(); ++i) {
    std::string one = "one" + std::to_string(i) + ".dat";
    outcome r = pdos(d.path, {"sum", "in.pdos", sels[i] + "=" + one});
    ASSERT_EQ(r.status, 0) << sels[i] << r.err;
    EXPECT_EQ(read_file(d / ("many" + std::to_string(i) + ".dat")), read_file(d / one)) << sels[i];
  }
  // A selection the dialogue cannot state says what it is.
  EXPECT_EQ(read_file(d / "one0.dat").substr(0, 40), "#\n#   partial DOS for selection: Fe:d\n#\n");
  // Columns: one table of every selection, the same numbers.
  outcome cols = pdos(d.path, {"sum", "--columns", "cols.dat", "in.pdos", "Fe:d", "O:2p"});
  ASSERT_EQ(cols.status, 0) << cols.err;
  std::string t = read_file(d / "cols.dat");
  int fe_d = 0;
  int o_2p = 0;
  for (const auto& o : g.orbitals) {
    fe_d += o.species == "Fe" && o.l == 2 ? 1 : 0;
    o_2p += o.species == "O" && o.n == 2 && o.l == 1 ? 1 : 0;
  }
  // The line of column names first, then the other comment lines.
  const std::string head =
      "#  energy  Fe:d_up  Fe:d_down  O:2p_up  O:2p_down\n#   Fe:d: " + std::to_string(fe_d) +
      " orbitals\n#   O:2p: " + std::to_string(o_2p) + " orbitals\n";
  EXPECT_EQ(t.substr(0, t.find("\n  ") + 1), head);
  std::string fe = read_file(d / "one0.dat");
  std::string o = read_file(d / "one1.dat");
  // The first row of each: after the table header.
  auto first_row = [](const std::string& f, const char* after) {
    return f.substr(f.find(after) + std::string(after).size(), 43);
  };
  const char* table_end = "spin2\n#\n";
  EXPECT_EQ(t.substr(head.size(), 74),
            first_row(fe, table_end) + first_row(o, table_end).substr(13, 30) + "\n");
}

TEST(PdosSum, ShiftAndStandardStreams) {
  scratch_dir d;
  write_file(d / "in.pdos", read_file(fs::path(PDOS_FIXTURES) / "example.pdos"));
  outcome plain = pdos(d.path, {"sum", "in.pdos", "all"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Standard input as the file, standard output as one of two outputs.
  outcome piped = pdos(d.path, {"sum", "-", "all=-", "all:p=s.dat"}, (d / "in.pdos").string());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, plain.out);
  EXPECT_TRUE(fs::exists(d / "s.dat"));
  // --shift: the energies less the value, one line after the header.
  outcome shifted = pdos(d.path, {"sum", "--shift", "-0.5", "in.pdos", "all"});
  ASSERT_EQ(shifted.status, 0) << shifted.err;
  std::string head = "#\n#   partial DOS for atom index     0\n#\n";
  ASSERT_EQ(shifted.out.substr(0, head.size()), head);
  EXPECT_EQ(shifted.out.substr(head.size(), 29), "#   energies shifted by -0.5\n");
  std::string row = plain.out.substr(plain.out.rfind("\n   ", plain.out.size() - 2) + 1);
  std::string srow = shifted.out.substr(shifted.out.rfind("\n   ", shifted.out.size() - 2) + 1);
  double e = std::strtod(row.c_str(), nullptr);
  double se = std::strtod(srow.c_str(), nullptr);
  EXPECT_DOUBLE_EQ(se, e + 0.5);
  EXPECT_EQ(srow.substr(13), row.substr(13));
  EXPECT_EQ(pdos(d.path, {"sum", "--shift", "abc", "in.pdos", "all"}).status, 1);
}

TEST(PdosSum, EveryEndingWithItsStatusAndNothingHalfWritten) {
  scratch_dir d;
  std::string good = pdos_test::make_pdos().text;
  write_file(d / "in.pdos", good);
  // The same file with a fault on its last line.
  std::string bad = good.substr(0, good.size() - 8) + "</pdoz>\n";
  write_file(d / "bad.pdos", bad);
  write_file(d / "old.dat", "old contents\n");
  ::chmod((d / "old.dat").c_str(), 0640);
  struct c {
    std::vector<std::string> args;
    int status;
    const char* err_part;
  } cases[] = {
      {{"sum", "bad.pdos", "all=old.dat", "Fe=new.dat"}, 2, "bad.pdos:"},
      {{"sum", "missing.pdos", "all=new.dat"}, 2, "cannot open missing.pdos"},
      {{"sum", "in.pdos", "Mn=new.dat"}, 1, "selection Mn matches no orbital"},
      {{"sum", "in.pdos", "FE2=new.dat"}, 1, "did you mean Fe2?"},
      {{"sum", "in.pdos", "0=new.dat"}, 1, "there is no atom 0"},
      {{"sum", "in.pdos", "Fe:3d,4s=new.dat"}, 1, "n is given twice"},
      {{"sum", "in.pdos", "Fe=new.dat", "O"}, 1, "each needs =OUTPUT"},
      {{"sum", "in.pdos", "Fe=-", "O=-"}, 1, "two selections write -"},
      {{"sum", "in.pdos", "Fe=new.dat", "O=./new.dat"}, 1, "two selections write"},
      {{"sum", "in.pdos", "Fe=old.dat", "O=./old.dat"}, 1, "two selections write"},
      {{"sum", "--columns", "new.dat", "in.pdos", "Fe=x.dat"}, 1, "take no =OUTPUT"},
      {{"sum", "in.pdos", "all=in.pdos"}, 1, "is the input file"},
      {{"sum", "in.pdos"}, 1, "SELECTION is required"},
      {{"sum", "in.pdos", "all", "--bogus"}, 1, ""},
      {{}, 1, "Usage:"},
      {{"frobnicate"}, 1, "unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, 1, "no command or topic 'frobnicate'"},
      {{"sum", ".", "all=new.dat"}, 2, "Is a directory"},
      {{"sum", "in.pdos", "O:2p(t2g)=new.dat"},
       1,
       "t2g names d orbitals and needs a d shell (l=2)"},
      {{"sum", "in.pdos", "Fe:3d+Mn:3d=new.dat"},
       1,
       "selection Mn:3d of Fe:3d+Mn:3d matches no orbital of in.pdos"},
      {{"sum", "in.pdos", "Fe=new.dat", "O=x.dat", "--label", "a"},
       1,
       "--label is given 1 times for 2 selections"},
      {{"sum", "in.pdos", "Fe=new.dat", "--label", "a", "--label", "b"},
       1,
       "--label is given 2 times for 1 selection"},
      {{"sum", "in.pdos", "Fe=new.dat", "--label", "a\nb"}, 1, "holds a control character"},
      {{"sum", "in.pdos", "Fe=new.dat", "--label", ""}, 1, "--label takes a name"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, x.args);
    std::string shown;
    for (const auto& a : x.args) shown += a + " ";
    EXPECT_EQ(r.status, x.status) << shown << r.err;
    EXPECT_NE(r.err.find(x.err_part), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(read_file(d / "old.dat"), "old contents\n") << shown;
    EXPECT_FALSE(fs::exists(d / "new.dat")) << shown;
    EXPECT_EQ(read_file(d / "in.pdos"), good) << shown;
  }
  // No temporary file is left beside the outputs.
  for (const auto& e : fs::directory_iterator(d.path)) {
    EXPECT_EQ(e.path().filename().string().find(".pdos-"), std::string::npos) << e.path();
  }
  // A run that succeeds replaces the file and keeps its permission bits.
  outcome ok = pdos(d.path, {"sum", "in.pdos", "all=old.dat", "Fe=new.dat"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(read_file(d / "old.dat"), "old contents\n");
  struct stat st {};
  ASSERT_EQ(::stat((d / "old.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Help and version answer on standard output with status 0.
  for (auto args : {std::vector<std::string>{"--help"},
                    {"help"},
                    {"help", "sum"},
                    {"sum", "--help"},
                    {"--version"}}) {
    outcome r = pdos(d.path, args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out, "") << args[0];
  }
  EXPECT_NE(pdos(d.path, {"sum", "--help"}).out.find("1-4,7:d,m=0"), std::string::npos);

  // Standard output under its other names goes through standard output:
  // what the log held before stays, the result follows it.
  write_file(d / "job.log", "earlier\n");
  std::string cd = "cd " + d.path.string() + " && " PDOS_BINARY;
  ASSERT_EQ(std::system((cd + " sum in.pdos Fe=/dev/stdout >> job.log 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((cd + " sum in.pdos O=job.log >> job.log 2>&1").c_str()), 0);
  // Two names of standard output in one run are one output named twice.
  EXPECT_NE(std::system((cd + " sum in.pdos Fe=- O=/dev/stdout >> job.log 2>/dev/null").c_str()),
            0);
  outcome fe = pdos(d.path, {"sum", "in.pdos", "Fe"});
  outcome o = pdos(d.path, {"sum", "in.pdos", "O"});
  EXPECT_EQ(read_file(d / "job.log"), "earlier\n" + fe.out + o.out);
}

// A usage error says what is wrong in pdos's words and where the help is;
// an unknown command lists the commands there are.
TEST(PdosUsage, MessagesOfTheCommandLine) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  struct c {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"summ", "in.pdos", "Fe"},
       "pdos: unknown command 'summ' (commands: sum, info, stats, batch, help)\n"},
      {{"help", "summ"},
       "pdos: no command or topic 'summ' (commands: sum, info, stats, batch, help; topic: "
       "selections)\n"},
      {{"s\x1bm"}, "pdos: unknown command 's\\x1bm' (commands: sum, info, stats, batch, help)\n"},
      {{"sum"}, "pdos: FILE is required; see pdos sum --help\n"},
      {{"sum", "in.pdos"}, "pdos: SELECTION is required; see pdos sum --help\n"},
      {{"sum", "--threads", "0", "in.pdos", "Fe"},
       "pdos: --threads: Value 0 not in range 1 to 1024; see pdos sum --help\n"},
      {{"sum", "in.pdos", "Fe", "--shift"},
       "pdos: --shift: 1 required ENERGY missing; see pdos sum --help\n"},
      {{"info", "in.pdos", "more"},
       "pdos: the following argument was not expected: more; see pdos info --help\n"},
      {{"--bogus"}, "pdos: the following argument was not expected: --bogus; see pdos --help\n"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, x.args);
    EXPECT_EQ(r.status, 1) << x.args[0];
    EXPECT_EQ(r.err, x.err) << x.args[0];
    EXPECT_EQ(r.out, "") << x.args[0];
  }
  // The help names the same commands.
  EXPECT_NE(pdos(d.path, {"--help"}).out.find("Commands: sum, info, stats, batch, help;"),
            std::string::npos);
}

// One scan sums at most 64 selections: sum, stats and batch refuse one
// more before they read anything; stats takes 64.
TEST(PdosUsage, MoreSelectionsThanOneScanSums) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  auto with = [](std::vector<std::string> args, int count, const char* option) {
    for (int i = 0; i < count; ++i) {
      if (*option != '\0') args.emplace_back(option);
      args.emplace_back("all");
    }
    return args;
  };
  const std::string too_many = "pdos: at most 64 selections in one run\n";
  for (const auto& args : {with({"sum", "in.pdos"}, 65, ""), with({"stats", "in.pdos"}, 65, ""),
                           with({"batch", "in.pdos"}, 65, "-s")}) {
    outcome r = pdos(d.path, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, too_many) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  outcome r = pdos(d.path, with({"stats", "in.pdos"}, 64, ""));
  EXPECT_EQ(r.status, 0) << r.err;
}

// A file that is no PDOS file is named so: an empty one, and one with a
// NUL byte (binary, as other tools tell it from text), at the first.
TEST(PdosSum, NotAPdosFile) {
  scratch_dir d;
  write_file(d / "empty.pdos", "");
  write_file(d / "elf.pdos", std::string("\x7f"
                                         "ELF\x02\x01\x01\0\0\0",
                                         10));
  write_file(d / "nul.pdos", std::string("<pdos>\n<nspin>2</nspin>\nab\0cd\n", 28));
  write_file(d / "ctrl.pdos",
             "<pdos>\n<nspin>2</nspin>\n\x01"
             "abcd\n");
  ASSERT_EQ(std::system(("zstd -q '" + (d / "nul.pdos").string() + "'").c_str()), 0);
  struct c {
    std::vector<std::string> args;
    std::string stdin_file;
    std::string err;
  } cases[] = {
      {{"sum", "empty.pdos", "all"}, "", "pdos: empty.pdos: empty file, not a PDOS file\n"},
      {{"info", "empty.pdos"}, "", "pdos: empty.pdos: empty file, not a PDOS file\n"},
      {{"info", "-"}, "empty.pdos", "pdos: standard input: empty file, not a PDOS file\n"},
      {{"sum", "elf.pdos", "all"}, "", "pdos: elf.pdos: not a PDOS file (binary data at byte 8)\n"},
      {{"info", "nul.pdos"}, "", "pdos: nul.pdos: not a PDOS file (binary data at byte 27)\n"},
      // Compressed, the line is what there is to tell.
      {{"info", "nul.pdos.zst"},
       "",
       "pdos: nul.pdos.zst: not a PDOS file (binary data in line 3)\n"},
      // Other control characters are text: the usual diagnostic of the line.
      {{"info", "ctrl.pdos"},
       "",
       "pdos: ctrl.pdos:3: expected a tag, an attribute or an energy value, found \"\\x01abcd\"\n"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, x.args, x.stdin_file.empty() ? "" : (d / x.stdin_file).string());
    EXPECT_EQ(r.status, 2) << x.args[1];
    EXPECT_EQ(r.err, x.err) << x.args[1];
  }
}

// Unions, orbital names, curves of several selections and --label: the
// orbitals each takes (by its note lines) and what its header says.
TEST(PdosSum, CurvesNamedOrbitalsAndLabels) {
  scratch_dir d;
  const pdos_test::generated g = pdos_test::make_pdos();
  write_file(d / "in.pdos", g.text);
  auto notes_of = [](const std::string& result) {
    return result.substr(result.find("#   Add data"));
  };
  auto sum = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"sum", "in.pdos"});
    outcome r = pdos(d.path, args);
    EXPECT_EQ(r.status, 0) << args[2] << r.err;
    return r.out;
  };
  int t2g = 0;
  for (const auto& o : g.orbitals) {
    t2g += o.species == "Fe" && o.n == 3 && o.l == 2 && o.m != 0 && o.m != 2 ? 1 : 0;
  }
  // A name stands for its m values; the header names the curve by its label.
  std::string named = sum({"Fe:3d(t2g)", "--label", "Fe t2g"});
  EXPECT_EQ(named.substr(0, named.find("#   Add")),
            "#\n#   partial DOS for selection: Fe t2g\n#   selection as typed: Fe:3d(t2g)\n#\n");
  std::string keyed = sum({"Fe:3d,m=-2|-1|1"});
  EXPECT_EQ(keyed.substr(0, keyed.find("#   Add")),
            "#\n#   partial DOS for selection: Fe:3d,m=-2|-1|1\n#\n");
  EXPECT_EQ(notes_of(named), notes_of(keyed));
  std::size_t count = 0;
  for (std::size_t at = named.find("#   Add data"); at != std::string::npos;
       at = named.find("#   Add data", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(t2g));
  // Overlapping terms add each orbital once: the same notes and rows as the
  // larger one.
  EXPECT_EQ(notes_of(sum({"Fe:3d+Fe:3d(t2g)"})), notes_of(sum({"Fe:3d"})));
  EXPECT_EQ(notes_of(sum({"Fe:3d(t2g)+Fe:3d(eg)"})), notes_of(sum({"Fe:3d"})));
  // What the dialogue can state keeps its bytes, a label too.
  EXPECT_EQ(sum({"Fe:3d(z2)"}), dialogue_result(d, "Fe\n3\n2\n0\n"));
  EXPECT_EQ(sum({"Fe:3d", "--label", "iron d"}), dialogue_result(d, "Fe\n3\n2\n9\n"));
  EXPECT_EQ(sum({"3", "--label", "atom three"}), dialogue_result(d, "3\n0\n"));
  // Labels name the columns, in the order of the selections.
  outcome cols = pdos(d.path, {"sum", "--columns", "c.dat", "--label", "t2g", "in.pdos",
                               "Fe:3d(t2g)", "Fe:3d(eg)+O:2p", "--label", "eg and O"});
  ASSERT_EQ(cols.status, 0) << cols.err;
  std::string t = read_file(d / "c.dat");
  EXPECT_NE(t.find("#   t2g (Fe:3d(t2g)): " + std::to_string(t2g) + " orbitals\n"),
            std::string::npos)
      << t.substr(0, 300);
  // The line of names first; a blank of a label becomes _ there.
  EXPECT_EQ(t.substr(0, t.find('\n') + 1),
            "#  energy  t2g_up  t2g_down  eg_and_O_up  eg_and_O_down\n");
  // The help topic.
  outcome help = pdos(d.path, {"help", "selections"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"Fe:3d(t2g)", "m = -2 xy, -1 yz, 0 z2, +1 xz, +2 x2-y2", "local axes",
                           "Fe:3d+Co:3d", "m=-2|-1|1", "--label"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_NE(pdos(d.path, {"sum", "--help"}).out.find("values := INTEGER { \"|\" INTEGER }"),
            std::string::npos);
}

// An option given with an empty value is refused by name, as a value that
// is no energy or width is, rather than taken as not given.
TEST(PdosSum, EmptyCurveOptionValuesAreUsageErrors) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  struct c {
    const char* option;
    const char* err;
  } cases[] = {
      {"--fermi", "pdos: --fermi takes a finite energy in eV, not \"\"\n"},
      {"--window",
       "pdos: --window takes A:B, not \"\": a window is A:B (either side may be empty)\n"},
      {"--gauss", "pdos: --gauss takes a positive width in eV, not \"\"\n"},
      {"--lorentz", "pdos: --lorentz takes a positive width in eV, not \"\"\n"},
      {"--normalize", "pdos: --normalize takes max or area, not \"\"\n"},
      {"--format", "pdos: --format takes text or csv, not \"\"\n"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, {"sum", x.option, "", "in.pdos", "Fe=out.dat"});
    EXPECT_EQ(r.status, 1) << x.option;
    EXPECT_EQ(r.err, x.err) << x.option;
    EXPECT_FALSE(fs::exists(d / "out.dat")) << x.option;
  }
}

// pdos batch alike, as pdos stats refuses them.
TEST(PdosBatch, EmptyFermiOrWindowIsAUsageError) {
  scratch_dir d;
  write_file(d / "gen.pdos", pdos_test::make_pdos().text);
  struct c {
    const char* option;
    const char* err;
  } cases[] = {
      {"--fermi", "pdos: --fermi takes a finite energy in eV, not \"\"\n"},
      {"--window", "pdos: --window \"\": a window is A:B (either side may be empty)\n"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, {"batch", "--no-slurm", "-s", "Fe", x.option, "", "gen.pdos"});
    EXPECT_EQ(r.status, 1) << x.option;
    EXPECT_EQ(r.err, x.err) << x.option;
    EXPECT_EQ(r.out, "") << x.option;
  }
}

// Columns of one name are renamed or refused by the readers of named
// columns: a table whose curves would share a name is not written.
TEST(PdosSum, ColumnsOfDuplicateCurveNamesAreRefused) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  struct c {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"Fe:3d", "O:2p", "--label", "x", "--label", "x"},
       "pdos: --columns: curves 1 and 2 would both name their columns x; give each its own "
       "--label\n"},
      {{"Fe:3d", "O:2p", "Fe:3d"},
       "pdos: --columns: curves 1 and 3 would both name their columns Fe:3d; give each its own "
       "--label\n"},
      {{"Fe", "O", "--label", "a b", "--label", "a,b"},
       "pdos: --columns: curves 1 and 2 would both name their columns a_b; give each its own "
       "--label\n"},
  };
  for (const c& x : cases) {
    std::vector<std::string> args = {"sum", "--columns", "t.csv", "--format", "csv", "in.pdos"};
    args.insert(args.end(), x.args.begin(), x.args.end());
    outcome r = pdos(d.path, args);
    EXPECT_EQ(r.status, 1) << x.args[0];
    EXPECT_EQ(r.err, x.err) << x.args[0];
    EXPECT_FALSE(fs::exists(d / "t.csv"));
  }
  // Without --columns each curve has its own file: the same labels are fine.
  outcome r =
      pdos(d.path, {"sum", "in.pdos", "Fe=a.dat", "O=b.dat", "--label", "x", "--label", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A label holding a double quote: its CSV column names are quoted, with the
// quote doubled, so that a CSV reader finds as many names as fields.
TEST(PdosSum, CsvColumnNameWithAQuoteIsQuoted) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos_test::make_pdos().text);
  outcome r = pdos(
      d.path, {"sum", "--columns", "t.csv", "--format", "csv", "in.pdos", "Fe", "--label", "a\"b"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = read_file(d / "t.csv");
  const std::string head = t.substr(0, t.find('\n'));
  EXPECT_EQ(head, "energy,\"a\"\"b_up\",\"a\"\"b_down\"");
  EXPECT_EQ(std::count(head.begin(), head.end(), '"') % 2, 0) << head;
}

TEST(PdosSum, DiagnosticsEscapeTheFilesBytes) {
  scratch_dir d;
  write_file(d / "esc.pdos", "<pdos>\n<nspin>2</nspin>\n<weird\x1b]0;owned\x07 \xff>\n");
  outcome r = pdos(d.path, {"sum", "esc.pdos", "all"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "pdos: esc.pdos:3: expected a tag, an attribute or an energy value, found "
            "\"<weird\\x1b]0;owned\\x07 \\xff>\"\n");
  write_file(d / "num.pdos", "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        1.5x\n");
  r = pdos(d.path, {"sum", "num.pdos", "all"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pdos: num.pdos:4: expected a real number, found \"1.5x\"\n");
}

TEST(PdosInfo, SummaryOfTheExample) {
  outcome r = pdos(PDOS_EXAMPLES, {"info", "bafeo3.pdos"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "file             bafeo3.pdos\n"
            "spin components  2\n"
            "grid points      240, from -8 to 3.95 eV\n"
            "orbitals         46\n"
            "atoms            5\n"
            "\n"
            "species  atoms  shells (orbitals)\n"
            "Ba       1      5d 5 6s 2\n"
            "Fe       2      3d 10 4s 2 4p 3\n"
            "O        3-5    2s 6 2p 18\n");
  scratch_dir d;
  write_file(d / "cut.pdos", read_file(fs::path(PDOS_EXAMPLES) / "small.pdos").substr(0, 300));
  r = pdos(d.path, {"info", "cut.pdos"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("pdos: cut.pdos:"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Standard output that fails (full, closed at start, a pipe with no
// reader) fails the run with status 2 and says so; the results of other
// outputs are not written then.
TEST(PdosSum, StandardOutputFailuresEndWithStatusTwo) {
  scratch_dir d;
  write_file(d / "in.pdos", read_file(fs::path(PDOS_EXAMPLES) / "bafeo3.pdos"));
  struct c {
    const char* args;
    const char* to;  // where standard output goes: a redirection, or "| true"
    const char* err_part;
  } cases[] = {
      {"sum in.pdos all", "> /dev/full",
       "cannot write to standard output: No space left on device"},
      {"sum in.pdos all", ">&-", "cannot write to standard output: Bad file descriptor"},
      {"info in.pdos", "> /dev/full", "cannot write to standard output: No space left on device"},
      {"info in.pdos", ">&-", "cannot write to standard output: Bad file descriptor"},
      {"--help", "> /dev/full", "cannot write to standard output"},
      {"sum in.pdos all=- Fe=fe.dat", "| true", "cannot write to standard output: Broken pipe"},
  };
  for (const c& x : cases) {
    bool pipe = std::string(x.to) == "| true";
    std::string cmd = "cd " + d.path.string() + " && { sleep 0.05; " PDOS_BINARY " " + x.args +
                      " " + (pipe ? "" : x.to) + " 2> .err; echo $? > .status; }" +
                      (pipe ? " | true" : "");
    std::system(cmd.c_str());
    EXPECT_EQ(read_file(d / ".status"), "2\n") << x.args << " " << x.to;
    EXPECT_NE(read_file(d / ".err").find(x.err_part), std::string::npos)
        << x.args << " " << x.to << ": " << read_file(d / ".err");
  }
  EXPECT_FALSE(fs::exists(d / "fe.dat"));
}

// The file from a pipe (in pieces of odd sizes) or a FIFO: the results and
// the faults of the file itself, under the name of what was read.
TEST(PdosSum, PipeOrFifoGivesTheResultsAndFaultsOfTheFile) {
  scratch_dir d;
  const std::string text = pdos_test::make_pdos().text;
  write_file(d / "good.pdos", text);
  write_file(d / "cut.pdos", text.substr(0, text.size() * 2 / 3));
  write_file(d / "empty.pdos", "");
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  for (const char* file : {"good.pdos", "cut.pdos", "empty.pdos"}) {
    const outcome want = pdos(d.path, {"sum", file, "all=-"});
    ASSERT_EQ(want.status, std::string(file) == "good.pdos" ? 0 : 2) << want.err;
    struct way {
      std::string before, name, shown;
    } ways[] = {
        {"dd if=F bs=4093 status=none |", "-", "standard input"},
        {"mkfifo f.fifo && { dd if=F bs=4093 status=none > f.fifo & } &&", "f.fifo", "f.fifo"},
    };
    for (const way& w : ways) {
      scratch_dir streams;
      std::filesystem::remove(d / "f.fifo");
      std::string cmd = "cd '" + d.path.string() + "' && " + replaced(w.before, "F", file) +
                        " '" PDOS_BINARY "' sum " + w.name + " all=- > '" +
                        (streams / "out").string() + "' 2> '" + (streams / "err").string() + "'";
      int raw = std::system(cmd.c_str());
      const std::string at = std::string(file) + " " + w.name;
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, want.status) << at;
      EXPECT_TRUE(read_file(streams / "out") == want.out) << at;
      EXPECT_EQ(read_file(streams / "err"), replaced(want.err, file, w.shown)) << at;
    }
  }
}

}  // namespace

// Sets written by earlier releases, kept as they wrote them
// (tests/fixtures/earlier_sets, each in three volumes with a recovery
// volume): a long-form set of its first revision and a 2.00 set by the
// release before the long form's header check, and a long-form set with
// header checks (l202) by the release before volumes went to commands and
// recovery volumes past 100 volumes. Each is listed as its release listed
// it, rebuilt byte for byte, and read and repaired through its recovery
// volume when a volume is lost.
#include <unistd.h>

#include <string>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"

namespace {

const std::string FIXTURES =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) + "/tests/fixtures/earlier_sets";

class EarlierSets : public BothBinaries {};

TEST_P(EarlierSets, ReadAsTheyWereWritten) {
  for (const std::string set : {"long", "dos", "l202"}) {
    SCOPED_TRACE(set);
    TempDir here;
    const std::string upper = set == "long" ? "LONG" : set == "dos" ? "DOS" : "L202";
    for (const char* suffix : {".S00", ".S01", ".S02", ".R00"}) {
      WriteFile(here / (upper + suffix), ReadFile(FIXTURES + "/" + upper + suffix));
    }
    RunResult listed = RunIn(here.path, GetParam(), {"t", set});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(Console(listed.out), Console(ReadFile(FIXTURES + "/" + set + "_listing.txt")));

    TempDir out;
    RunResult spliced = RunIn(out.path, GetParam(), {"s", DosPath(here / set)});
    EXPECT_EQ(spliced.exit_code, 0) << spliced.out;
    // The long form keeps the Linux names; the 2.00 form its 8.3 names.
    const bool long_form = set != "dos";
    EXPECT_EQ(ReadFile(out / (long_form ? "notes.txt" : "NOTES.TXT")), ReadFile(FIXTURES + "/files/notes.txt"));
    EXPECT_EQ(ReadFile(out / (long_form ? "data.bin" : "DATA.BIN")), ReadFile(FIXTURES + "/files/data.bin"));

    ASSERT_EQ(unlink((here / (upper + ".S01")).c_str()), 0);
    RunResult through = RunIn(here.path, GetParam(), {"t", set});
    EXPECT_EQ(through.exit_code, 2) << through.out;
    ASSERT_EQ(RunIn(here.path, GetParam(), {"r", set}).exit_code, 0);
    EXPECT_EQ(ReadFile(here / (upper + ".S01")), ReadFile(FIXTURES + "/" + upper + ".S01"));
  }
}

BOTH_BINARIES(EarlierSets);

}  // namespace

// Runs the built quillon-scramble and reads its output back the way the service does.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "appserver/IniFile.h"
#include "appserver/Scramble.h"
#include "support/TempFolder.h"

namespace quillon::appserver {
namespace {

struct TToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

class ScrambleToolTest : public ::testing::Test {
protected:
    // Feeds the input through a file and not the command line, so the shell does not interpret its
    // characters. The output files are read after std::system returns, when the tool has finished
    // writing them.
    TToolRun Run(const std::string& input) {
        dir_.Write("in.txt", input);
        const auto path = [&](const char* name) { return "'" + (dir_.Path() / name).string() + "'"; };
        const std::string command = "'" QUILLON_SCRAMBLE_BIN "' < " + path("in.txt") + " > " +
                                    path("out.txt") + " 2> " + path("err.txt");
        const int status = std::system(command.c_str());
        // -1 stands for a shell that did not exit normally, so it can pass neither for success nor
        // for an exit code of the tool.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("out.txt"), Slurp("err.txt")};
    }

    std::string Slurp(const char* name) const {
        std::ifstream in(dir_.Path() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The clear text the service gets from a connect.ini holding the tool's output line.
    std::string ReadBack(const std::string& toolOutput) {
        // The default goes through ScrambleText as well, so a password that is not found gives a
        // text that differs from the expected ones. The tool's own line end closes the INI line.
        const TIniFile ini(dir_.Write("connect.ini", "[Appserver]\r\nPassword=" + toolOutput));
        return ScrambleText(ini.ReadString("Appserver", "Password", "<missing>"));
    }

    test::TTempFolder dir_;
};

TEST_F(ScrambleToolTest, OutputReadsBackAsTheClearText) {
    // Scrambling is its own inverse, so the scrambled blank is the clear character whose stored
    // form is a blank. blank + "x" + blank therefore puts blanks at both ends of the stored value,
    // and quote + "y" starts it with a double quote.
    const std::string blank = ScrambleText(" ");   // clear character that scrambles to a blank
    const std::string quote = ScrambleText("\"");  // ... and to a double quote
    for (const std::string& clear : {std::string("s3cret"), std::string(" lead and trail "),
                                    std::string("\"quoted\""), std::string("gr\xC3\xB6\xC3\x9F" "e"),
                                    blank + "x" + blank, quote + "y", "z" + quote, std::string("")}) {
        const TToolRun run = Run(clear + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(run.out.ends_with("\n"));
        EXPECT_EQ(ReadBack(run.out), clear) << "tool wrote " << run.out;
    }
}

TEST_F(ScrambleToolTest, AcceptsCrlfInput) {
    const TToolRun run = Run("s3cret\r\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBack(run.out), "s3cret");
}

TEST_F(ScrambleToolTest, RefusesWhatCannotSurvive) {
    // The four refused texts would store a carriage return, store a NUL, lose the high byte of the
    // euro sign, or are 2048 characters long. The NUL string needs its explicit length, since a
    // plain literal would end at once.
    const std::string breaksLine = ScrambleText("\r");  // scrambles to a carriage return
    for (const std::string& clear : {"a" + breaksLine + "b", ScrambleText(std::string("\0", 1)),
                                    std::string("euro \xE2\x82\xAC"), std::string(2048, 'x')}) {
        const TToolRun run = Run(clear + "\n");
        EXPECT_NE(run.exitCode, 0) << clear;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
}

}  // namespace
}  // namespace quillon::appserver

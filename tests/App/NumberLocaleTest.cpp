#include "AppRig.h"
#include "Audio/StartupMetrics.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <regex>
#include <sstream>
#include <string>

namespace kr {
namespace {

using test::AppRig;
using testing::HasSubstr;

// A German desktop: numbers with a decimal comma. The locale is made from
// the system's sources into a folder of the test's own.
class GermanLocale {
public:
    GermanLocale() {
        const std::string made = (folder_ / "de_DE.UTF-8").string();
        const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str()); // warnings count too
    }
    // Whether the locale reads with a decimal comma here.
    bool hasComma() const {
        const locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
        if (!german) return false;
        const bool comma = std::string(nl_langinfo_l(RADIXCHAR, german)) == ",";
        freelocale(german);
        return comma;
    }

private:
    test::TempDir folder_;
    const test::ScopedEnv path_{"LOCPATH", folder_.path().string()};
};

TEST(NumberLocale, UnderADecimalCommaLocaleEveryPrintedAndLoggedNumberHasAPoint) {
    AppRig rig;
    const GermanLocale german;
    ASSERT_TRUE(german.hasComma()) << "localedef could not make de_DE.UTF-8";
    const test::ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
    const test::ProgramEnvironment program(rig);
    test::ChildProcess child({test::korvalinExecutable()});
    // The last line of the log comes five seconds into start-up.
    const auto log = rig.folder() / StartupMetrics::kFileName;
    ASSERT_TRUE(test::pumpUntil(
        [&] { return test::readFile(log).find("UI worst dispatch lag") != std::string::npos; },
        std::chrono::seconds(60)));
    ::kill(child.pid(), SIGTERM);
    ASSERT_EQ(child.waitForExit(test::kHangLimit), 0);

    // "audio ready: 0.840s", "UI worst dispatch lag: 0.012s", "input <uid>: 0.086s".
    const std::regex timing("^.+: [0-9]+\\.[0-9]{3}s$");
    std::istringstream lines(test::readFile(log));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, timing)) << line;
    EXPECT_GE(count, 5);
    const std::string printed =
        child.readUntil([](const std::string&) { return false; }, test::kHangLimit);
    EXPECT_TRUE(std::regex_search(printed, std::regex("RT: [0-9]+\\.[0-9]ms\\)"))) << printed;
}

} // namespace
} // namespace kr

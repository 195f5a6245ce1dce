// The file output unit on Windows, under Wine: a file system that hands back other bytes than it
// was given (every read of a copy, or every read that checks a result, spoiled to zeros) never
// gives a success. The save fails naming the file and leaves the old one as it was, with nothing
// beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fileio/output.h"

namespace fs = std::filesystem;
using qv::fileio::ReplacingFile;
using qv::fileio::Temporary;
using qv::fileio::testing::Spoil;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(WindowsFileIo, BytesThatReadBackWrongAreNeverASuccess)
{
    enum class How { Replacing, HardLinked, Committed };
    struct Row { const char* name; How how; Spoil spoil; const char* says; };
    const Row rows[] = {
        {"replaced, read back", How::Replacing, Spoil::Checks, "the saved file reads back"},
        {"in place, its temporary checked", How::HardLinked, Spoil::Checks, "its temporary copy reads back"},
        {"temporary copied, the copy", How::Committed, Spoil::Copies, "its temporary copy reads back"},
        {"temporary copied, read back", How::Committed, Spoil::Checks, "the saved file reads back"},
        {"nothing spoiled", How::Committed, Spoil::Nothing, ""},
    };
    const fs::path dir = fs::temp_directory_path() / "qv-fileio-test";
    const std::string result(300000, 'r');  // more than one chunk of a copy
    const std::string old = "old contents";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path out = dir / "out";
        spit(out, old);
        std::set<std::string> names{"out"};
        if (r.how == How::HardLinked) {
            ASSERT_TRUE(::CreateHardLinkW((dir / "other").wstring().c_str(), out.wstring().c_str(), nullptr));
            names.insert("other");
        }
        bool ok = false;
        std::string message;
        if (r.how == How::Committed) {
            Temporary t;
            ASSERT_TRUE(t.open(dir.string()));
            ASSERT_TRUE(t.write(result.data(), result.size()));
            qv::fileio::testing::spoilReads(r.spoil);
            ok = t.commitTo(out.string());
            message = t.error().message();
        } else {
            ReplacingFile f;
            ASSERT_TRUE(f.open(out.string())) << f.error().message();
            ASSERT_TRUE(f.write(result.data(), result.size()));
            qv::fileio::testing::spoilReads(r.spoil);
            ok = f.commit();
            message = f.error().message();
        }
        qv::fileio::testing::spoilReads(Spoil::Nothing);
        if (r.spoil == Spoil::Nothing) {
            EXPECT_TRUE(ok) << message;
            EXPECT_EQ(slurp(out), result);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(message.rfind("cannot write '" + out.string() + "': " + r.says, 0), 0U) << message;
            EXPECT_EQ(slurp(out), old);
        }
        EXPECT_EQ(namesIn(dir), names);
    }
    fs::remove_all(dir);
}

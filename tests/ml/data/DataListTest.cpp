#include <RavelithML/data/DataList.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <filesystem>
#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Columns = std::map<std::string, std::vector<std::string>>;

namespace {

class DataListTest : public ::testing::Test
{
protected:
    std::string write(const std::string& text, const std::string& name = "list.txt")
    {
        const std::string path = (m_dir.path() / name).string();
        EXPECT_TRUE(Filesystem::File(path).writeText(text));
        return path;
    }
    std::string folder() const { return m_dir.path().makeAbsolute().string(); }

    Filesystem::TemporaryDirectory m_dir;
    Log::CaptureSink m_sink;
};

} // namespace

TEST_F(DataListTest, PathColumnsGetTheListFolder)
{
    const std::string path = write("#image\tlabel\nimg1.nii\tlab1.nii\nimg2.nii\tsub/lab2.nii\n");
    const Columns result = readDataList(path, {"label", "unused"});
    const Columns expected = {
        {"image", {"img1.nii", "img2.nii"}},
        {"label", {folder() + "/lab1.nii", folder() + "/sub/lab2.nii"}},
    };
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(m_sink.entries().empty());
}

TEST_F(DataListTest, ThroughALinkedFolderTheFilesBesideTheListAreNamed)
{
    // link/../real/list.txt is the list in the folder above the link's target, and its relative values name the
    // files beside that list, not those of a folder of the same name beside the link.
    namespace fs = std::filesystem;
    const fs::path root = fs::canonical(folder());
    fs::create_directories(root / "target" / "inner");
    fs::create_directories(root / "target" / "real");
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "target" / "inner", root / "link");
    write("#image\na.nii\n", "target/real/list.txt");
    write("#image\nwrong.nii\n", "real/list.txt");
    const Columns result = readDataList((root / "link/../real/list.txt").string(), {"image"});
    const Columns expected = {{"image", {(root / "target" / "real" / "a.nii").string()}}};
    EXPECT_EQ(result, expected);
}

TEST_F(DataListTest, AbsoluteValuesStayAsTheyAre)
{
    const std::string path = write("#image\tlabel\n/data/a.nii\t/data/b.nii\nc.nii\td.nii\n");
    const Columns result = readDataList(path, {"image", "label"});
    const Columns expected = {
        {"image", {"/data/a.nii", folder() + "/c.nii"}},
        {"label", {"/data/b.nii", folder() + "/d.nii"}},
    };
    EXPECT_EQ(result, expected);
}

TEST_F(DataListTest, LineSplittingRules)
{
    // trailing tab dropped, single tab gives one empty value, empty line adds nothing, extra values dropped,
    // short rows leave later columns without value
    const std::string path = write("#a\tb\n"
                                   "1\t2\t\n"
                                   "\t\n"
                                   "\n"
                                   "3\t4\t5\n"
                                   "6\n"
                                   "\t\t\n");
    const Columns result = readDataList(path, {"a"});
    const Columns expected = {
        {"a", {folder() + "/1", folder() + "/", folder() + "/3", folder() + "/6", folder() + "/"}},
        {"b", {"2", "4", ""}},
    };
    EXPECT_EQ(result, expected);
}

TEST_F(DataListTest, CarriageReturnLineEndsAreDropped)
{
    const std::string path = write("#image\tlabel\r\na.nii\tb.nii\r\nc.nii\td.nii\r\n");
    const Columns result = readDataList(path, {"label"});
    const Columns expected = {
        {"image", {"a.nii", "c.nii"}},
        {"label", {folder() + "/b.nii", folder() + "/d.nii"}},
    };
    EXPECT_EQ(result, expected);
}

TEST_F(DataListTest, HeaderEdgeCases)
{
    EXPECT_TRUE(readDataList(write("#\nvalue\n", "bare.txt"), {}).empty());
    EXPECT_TRUE(m_sink.entries().empty());

    // two columns of one name: the later one wins
    const Columns twice = readDataList(write("#x\tx\n1\t2\n3\t4\n", "twice.txt"), {});
    EXPECT_EQ(twice, (Columns{{"x", {"2", "4"}}}));
}

TEST_F(DataListTest, Failures)
{
    const std::string header = "datalist file didn't start with '#', make sure it has a header";
    struct Case
    {
        std::string content;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", header}, {" #image\na\n", header}, {"image\na\n", header}, {"\n#image\na\n", header}, {"\r\n", header},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        m_sink.clear();
        EXPECT_TRUE(readDataList(write(cases[i].content, "case" + std::to_string(i) + ".txt"), {}).empty());
        EXPECT_EQ(m_sink.entries().size(), 1u) << i;
        EXPECT_TRUE(m_sink.contains(cases[i].message, Log::Error, "ML.Utils.readDataList")) << i;
    }

    m_sink.clear();
    const std::string missing = (m_dir.path() / "missing.txt").string();
    EXPECT_TRUE(readDataList(missing, {}).empty());
    EXPECT_TRUE(m_sink.contains("Couldn't open datalist: " + missing, Log::Error, "ML.Utils.readDataList"));
}

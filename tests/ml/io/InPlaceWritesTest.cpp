// A file that a writer writes in place (a named pipe, a device: nothing replaces it) is the one that it looked at: what
// another process puts at the name meanwhile, a link to a live run's item or a second name of it, is left as it is.
#include <Ravelith/Core/Filesystem.h>

#include <support/FolderHeldElsewhere.h>
#include <support/InstalledFileCalls.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
namespace {

/// Puts another thing at the name as the writer opens it to write it in place (it found a named pipe there): a link to
/// the file, or a second name of it.
class ReplacedAsOpened : public Ravelith::Testing::InstalledFileCalls
{
public:
    ReplacedAsOpened(std::string name, std::string file, bool link)
        : m_name(std::move(name))
        , m_file(std::move(file))
        , m_link(link)
    {
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        if (!m_done && m_name == name && (flags & O_ACCMODE) == O_WRONLY && !(flags & O_CREAT))
        {
            m_done = true;
            ::unlinkat(folder, name, 0);
            m_put = m_link ? ::symlinkat(m_file.c_str(), folder, name) == 0
                           : ::linkat(AT_FDCWD, m_file.c_str(), folder, name, 0) == 0;
        }
        return FileCalls::openat(folder, name, flags, mode);
    }

    bool put() const { return m_put; }

private:
    std::string m_name;
    std::string m_file;
    bool m_link;
    bool m_done = false;
    bool m_put = false;
};

} // namespace

TEST(InPlaceWrites, AFileWrittenInPlaceIsTheOneLookedAtNotWhatTakesItsNameMeanwhile)
{
    const Filesystem::TemporaryDirectory dir;
    // A named pipe is written in place; a link to a live run's item, or a second name of it, put at the pipe's name
    // as the writer opens it, leaves the item as it is.
    const std::string out = dir.path().string() + "/out";
    const std::string items = dir.path().string() + "/items";
    const std::string item = items + "/item_1.vkt";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(items);
    std::ofstream(item) << "the run's item";
    TestSupport::FolderHeldElsewhere live(items);
    ASSERT_TRUE(live.held());
    for (const bool link : {true, false})
    {
        SCOPED_TRACE(link ? "a link" : "a second name");
        std::filesystem::remove(out + "/r.vkt");
        ASSERT_EQ(::mkfifo((out + "/r.vkt").c_str(), 0600), 0);
        std::string reason;
        bool written = false;
        {
            ReplacedAsOpened calls("r.vkt", item, link);
            written = Filesystem::File(Filesystem::Path(out + "/r.vkt")).writeText("another write", &reason);
            ASSERT_TRUE(calls.put()) << "nothing was put at the name as it was opened";
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(reason, "'" + out + "/r.vkt' was replaced as the write began: it is not written");
        std::ifstream in(item);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the run's item");
    }
}

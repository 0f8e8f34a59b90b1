// The line that ends a failed command names its cause: the reader's reason for a file it cannot read, and types by
// their readable names.
#include "HostTesting.h"

#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace Ravelith::Tool::Testing {

namespace {

/// A command of the table, the code it ends with and its last line (after "ravelith: ").
struct FaultLineCase
{
    const char* name;
    std::vector<std::string> words;
    int code;
    std::string line;
    /// Refused before any work: the line is all the output.
    bool beforeTheWork = false;
};

/// Each case run by `run` ends with its code and its line.
void expectFaultLines(const std::vector<FaultLineCase>& cases,
                      const std::function<HostRun(const std::vector<std::string>&)>& run)
{
    for (const FaultLineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun result = run(c.words);
        EXPECT_EQ(result.code, c.code) << result.err;
        expectOneFaultLineAtTheEnd(result, c.line);
        if (c.beforeTheWork)
        {
            EXPECT_EQ(result.err, "ravelith: " + c.line + "\n");
        }
    }
}

/// The sample volume as a compressed NIfTI file, its bytes.
std::string compressedSample(const fs::path& folder)
{
    const auto set = MetaImageIoAlgorithm::load(Filesystem::Path((folder / "volume.mhd").string()));
    const fs::path path = folder / "sample.nii.gz";
    if (!set || !NiftiIoAlgorithm::save(*set, Filesystem::Path(path.string())))
        return {};
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

} // namespace

TEST_F(HostSmoke, AFileThatCannotBeReadEndsWithTheReadersReason)
{
    const std::string gz = compressedSample(dir());
    ASSERT_GT(gz.size(), 200u);
    write("cut.nii.gz", gz.substr(0, gz.size() - 40));
    write("empty.nii.gz", "");
    write("damaged.nii.gz", std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'));
    write("notacontainer.vkt", "hello");
    write("notapicture.png", "hello");
    fs::create_directory(dir() / "headeronly");
    fs::copy_file(dir() / "volume.mhd", dir() / "headeronly" / "volume.mhd");
    ASSERT_EQ(mkfifo((dir() / "pipe.nii.gz").c_str(), 0600), 0);
    const std::string cut = "cut.nii.gz: cannot read the file: The compressed data is damaged or shorter than the "
                            "image needs";
    const std::string pipe = "pipe.nii.gz: a named pipe (FIFO), not a regular file; the readers read files whole";
    const std::vector<FaultLineCase> cases = {
        {"a cut compressed file", {"process", "sequence.yaml", "cut.nii.gz", "--out", "r.nii.gz"}, 3, cut},
        {"an empty file",
         {"process", "sequence.yaml", "empty.nii.gz", "--out", "r.nii.gz"},
         3,
         "empty.nii.gz: cannot read the file: File too short for a NIfTI header"},
        {"damaged gzip data",
         {"process", "sequence.yaml", "damaged.nii.gz", "--out", "r.nii.gz"},
         3,
         "damaged.nii.gz: cannot read the file: Damaged gzip data"},
        {"a container file that is none",
         {"process", "sequence.yaml", "notacontainer.vkt", "--out", "r.nii.gz"},
         3,
         "notacontainer.vkt: cannot read the file: Not a container file (wrong magic)"},
        {"a picture that is none",
         {"process", "sequence.yaml", "notapicture.png", "--out", "r.nii.gz"},
         3,
         "notapicture.png: cannot read the file: Not a PNG file"},
        {"a header without its data file",
         {"process", "sequence.yaml", "headeronly/volume.mhd", "--out", "r.nii.gz"},
         3,
         "headeronly/volume.mhd: cannot read the file: headeronly/volume.mhd: cannot read data file "
         "'headeronly/volume.raw'"},
        {"an algorithm's input",
         {"run", "ML.MRIBiasFieldCorrection", "--in", "cut.nii.gz", "--out", "r.nii.gz"},
         3,
         cut},
        {"a slice's input", {"slice", "cut.nii.gz", "--out", "r.png"}, 3, cut},
        // A reader would wait for the pipe's writer (the MetaImage reader does): refused before the work.
        {"a named pipe", {"process", "sequence.yaml", "pipe.nii.gz", "--out", "r.nii.gz"}, 3, pipe, true},
        {"a named pipe to an algorithm",
         {"run", "ML.MRIBiasFieldCorrection", "--in", "pipe.nii.gz", "--out", "r.nii.gz"},
         3,
         pipe,
         true},
        {"a named pipe to slice", {"slice", "pipe.nii.gz", "--out", "r.png"}, 3, pipe, true},
    };
    expectFaultLines(cases, [&](const std::vector<std::string>& words) { return host(words); });
    EXPECT_FALSE(fs::exists(dir() / "r.nii.gz") || fs::exists(dir() / "r.png"));
}

TEST_F(HostSmoke, ErrorLinesNameTypesByTheirReadableNames)
{
    write("resample.yaml", "- Resample: {resolution: abc}\n");
    write("nolist.yaml", "- datalist:\n    path: nothere.txt\n");
    const HostRun refused = host({"process", "resample.yaml", "volume.mhd", "--out", "r.nii"});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_NE(refused.err.find("error: [ML.ResampleOperation] Failed to configure operation with the given "
                               "properties.\n"),
              std::string::npos)
        << refused.err;
    const HostRun pipeline = host({"pipeline", "nolist.yaml", "--phase", "training", "--take", "1"});
    EXPECT_EQ(pipeline.code, 3) << pipeline.err;
    for (const HostRun* run : {&refused, &pipeline})
        EXPECT_EQ(run->err.find("N8Ravelith"), std::string::npos) << run->err;
}

TEST_F(HostSmoke, ACompressedFileWithBytesAfterItsDataIsReadWithOneWarning)
{
    const std::string gz = compressedSample(dir());
    ASSERT_FALSE(gz.empty());
    write("tail.nii.gz", gz + "trailing garbage");
    const HostRun run = host({"process", "sequence.yaml", "image=tail.nii.gz", "--out", "r.nii"});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string warning = "warning: [IO.NiftiIo] 'tail.nii.gz': 16 bytes after the end of the gzip data are "
                                "ignored (trailing garbage)\n";
    const size_t at = run.err.find(warning);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("trailing garbage", at + warning.size()), std::string::npos) << run.err;
}

} // namespace Ravelith::Tool::Testing

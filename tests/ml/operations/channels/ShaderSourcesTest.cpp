/*
 * Compiles the operations' fragment shaders with an external validator under the defines they are
 * used with, and checks that the shader repository serves the same text as the source files. Both
 * tests read the files through sourceOf. The compile test is skipped where the validator is not
 * installed; the repository test does not need it.
 */
#include <RavelithML/resources/Repository_RavelithML.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/GL/ImageProgram.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Ravelith;

namespace {

// The shader sources, beside the tests' folder in the source tree.
const std::string kShaderDir = (std::filesystem::path(RAVELITH_TEST_DATA_DIR).parent_path().parent_path() /
                                "RavelithML/resources/shaders/")
                                   .string();

bool haveValidator()
{
    return std::system("command -v glslangValidator > /dev/null 2>&1") == 0;
}

// A file that cannot be opened is recorded as a failure, but the function goes on and returns an
// empty string.
std::string sourceOf(const std::string& file)
{
    std::ifstream in(kShaderDir + file);
    EXPECT_TRUE(in) << file;
    std::stringstream source;
    source << in.rdbuf();
    return source.str();
}

/// Compiles the shader as the image program assembles it; the validator's log when it fails, else "".
std::string compileErrors(const std::string& file, const std::string& defines)
{
    // Holds both the shader and the log, so it has to live until the log has been read.
    Filesystem::TemporaryDirectory dir;
    const std::string path = dir.path().string() + "/shader.frag";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the validator opens it. The version directive has to come before the defines.
    std::ofstream(path) << "#version 330 core\n" << defines << sourceOf(file);
    const std::string log = dir.path().string() + "/log.txt";
    if (std::system(("glslangValidator " + path + " > " + log + " 2>&1").c_str()) == 0)
        return {};
    std::ifstream logIn(log);
    // The defines are appended to show which combination failed; they also keep the result from
    // being empty when the validator printed nothing.
    return std::string(std::istreambuf_iterator<char>(logIn), {}) + "\n" + defines;
}

} // namespace

TEST(OperationShaders, CompileUnderEveryDefineCombinationInUse)
{
    if (!haveValidator())
        GTEST_SKIP() << "glslangValidator is not installed";
    for (bool is3D : {false, true})
    {
        const std::string sampler = GL::ImageProgram::genericSamplerDefine(is3D);
        for (int channels = 1; channels <= 4; ++channels)
        {
            const std::string base = sampler + "#define NUMCHANS " + std::to_string(channels) + "\n";
            EXPECT_EQ(compileErrors("SoftmaxOperation.frag", base), "");
            EXPECT_EQ(compileErrors("ArgMaxOperation.frag", base), "");
            EXPECT_EQ(compileErrors("ArgMaxOperation.frag", base + "#define BACKGROUNDACTIVE\n"), "");
            // Output label channels vary independently of the input channels: 2 samplers x 4
            // channels x 4 labels give 32 compilations.
            for (int labels = 1; labels <= 4; ++labels)
            {
                EXPECT_EQ(compileErrors("OneHotOperation.frag",
                                        base + "#define LABELCHANS " + std::to_string(labels) + "\n"),
                          "");
            }
            // This shader is compiled for one to three channels only.
            if (channels <= 3)
            {
                EXPECT_EQ(compileErrors("AddCenterBoxOperation.frag", base), "");
            }
        }
    }
}

TEST(OperationShaders, BuiltIntoTheShaderRepository)
{
    Repository_RavelithML shaders;
    const std::vector<std::string> files = {"AddCenterBoxOperation.frag", "ArgMaxOperation.frag",
                                            "OneHotOperation.frag", "SoftmaxOperation.frag"};
    // The vectors are compared in order, so a new shader must be entered at its place in the list.
    EXPECT_EQ(shaders.paths(), files);
    for (const std::string& file : files)
    {
        auto text = shaders.query(file);
        ASSERT_TRUE(text.has_value()) << file;
        EXPECT_EQ(text->toString(), sourceOf(file));
    }
}

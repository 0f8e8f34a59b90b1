/*
 * Runs the network training file generator on small images and compares the files it writes with
 * expected text. A fixture fills a temporary folder with short master templates and points the
 * default model folder setting at it, putting the earlier setting back afterwards. Each master's
 * first line carries its own name, so the output shows which one was picked. The tests read back
 * the training network, the deployment network and the descriptor, and count the messages logged
 * under the generator's category.
 */
#include "ModelTestUtils.h"

#include <RavelithML/model/NetworkTrainingFileGenerator.h>

#include <Ravelith/Core/Settings.h>
#include <Ravelith/Image/MemImage.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;

namespace {

// Log counts are limited to this category, so messages from other code do not disturb them.
constexpr const char* kGeneratorCategory = "ML.NetworkTrainingFileGenerator";

// Groups the placeholders by line so that a test can look for one whole line. [NB_LABELS] stands
// twice on its line because only the first of the two is expected to be replaced. The last line
// has no placeholder and marks where the input shape ends.
const std::string kCaffeBody = "name: [NETWORK_NAME]\n"
                               "train: [TRAINING_DATA_LIST] test: [TESTING_DATA_LIST]\n"
                               "batch: [BATCH_SIZE]\n"
                               "filters: [NB_FILTERS] [NB_FILTERS_2] [NB_FILTERS_3]\n"
                               "pads: [PADDING] [PADDING_2] [DECONV_PADDING] [DECONV_KERNEL_SIZE]\n"
                               "kernel: [KERNEL_SIZE] pool: [POOLING_SIZE] drop: [DROPOUT_RATIO]\n"
                               "labels: [NB_LABELS] [NB_LABELS] width: [LAST_LAYER_WIDTH]\n"
                               "[INPUT_SHAPE]\n"
                               "plain line\n";

// The files member is built before the constructor body runs and destroyed after the destructor
// body, so the temporary folder exists for as long as the setting points at it.
class Generator : public ::testing::Test
{
protected:
    Generator()
    {
        // The old folder has to be read before the new one is set, or there would be nothing left
        // to restore.
        Settings settings;
        if (settings.contains(Settings::defaultModelFolderKey))
            m_saved = settings.value(Settings::defaultModelFolderKey);
        settings.setDefaultModelFolder(root());
        std::filesystem::create_directories(root() + "/Masters");
        // Writes eight masters, a training and a deployment one for each of the four kinds. They
        // differ only in the first line, for example "# MasterDeploy_ImageRegression".
        for (const char* prefix : {"Master_", "MasterDeploy_"})
            for (const char* kind : {"ImageClassification", "ImageRegression", "FullyConvolutionalClassification",
                                     "FullyConvolutionalRegression"})
                files.write(std::string("Masters/") + prefix + kind + ".prototxt",
                            std::string("# ") + prefix + kind + "\n" + kCaffeBody);
        // The one Python master. Its placeholders have no quotes around them, so the quotes
        // expected around the data list come from the generator.
        files.write("Masters/MasterFullyConvolutionalClassification.py",
                    "data = [TRAINING_DATA_LIST]\nbatch = [BATCH_SIZE]\nis3d = [IS_3D]\n"
                    "kernel = [KERNEL_SIZE]; drop = [DROPOUT_RATIO]; labels = [NB_LABELS]\n");
    }
    // Without this, later tests in the same process would look for masters in a folder that has
    // been deleted.
    ~Generator() override
    {
        Settings settings;
        // An empty m_saved means the key was not set before, so it is removed rather than given a
        // value.
        if (m_saved)
            settings.setValue(Settings::defaultModelFolderKey, *m_saved);
        else
            settings.remove(Settings::defaultModelFolderKey);
    }

    std::string root() const { return files.dir.path().string(); }
    std::string out(const std::string& name) const { return files.path(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(files.path(name)); }

    /// Runs the generator with a data list "data.txt", resolution 0.5 and image normalisation.
    void generate(const std::string& output, bool imageWise, bool classification, int sampleSize, const Image* image,
                  bool rgbTrick = false)
    {
        // The 3 is the number of labels. The last two numbers appear in fully convolutional
        // descriptors as dim_divisor 16 and subdivisions_max_size 256.
        generator.generateNetworkTrainingFile(output, "data.txt", imageWise, classification, sampleSize, image, 3,
                                              rgbTrick, 0.5, true, 16, 256);
    }

    Files files;
    // One generator serves all the calls of a test, so a field changed by the test stays changed
    // for its later calls.
    NetworkTrainingFileGenerator generator;
    // Width, height and slice count differ within each image, so swapped axes show up in the
    // expected shape: the volume of 96 x 128 x 20 must come out as 20, 128, 96.
    std::unique_ptr<MemImage> rgb2d = MemImage::create(ImageDescriptor(PixelType::UBYTE, 40, 30, 1, 3));
    std::unique_ptr<MemImage> volume = MemImage::create(ImageDescriptor(PixelType::UBYTE, 96, 128, 20, 1));

private:
    std::optional<std::string> m_saved;
};

// Gives one line per dimension, so {1, 3} becomes "dim: 1\ndim: 3\n". The text ends in a line
// break and the template line adds its own, which is why a blank line follows the shape in the
// output.
std::string shape(std::initializer_list<int> dims)
{
    std::string text;
    for (int d : dims)
        text += "dim: " + std::to_string(d) + "\n";
    return text;
}

} // namespace

TEST_F(Generator, ImageWiseClassification)
{
    LogCapture log;
    generate(out("train.prototxt"), true, true, 64, rgb2d.get());
    // The values follow from the defaults: 8 filters double to 16 and 32, and the sample size 64
    // with three channels gives 1, 3, 64, 64. The second [NB_LABELS] stays as it is.
    const std::string body = "name: \"SampleNetwork\"\n"
                             "train: \"data.txt\" test: \"data.txt\"\n"
                             "batch: 1\n"
                             "filters: 8 16 32\n"
                             "pads: 2 4 2 6\n"
                             "kernel: 5 pool: 2 drop: 0.250000\n"
                             "labels: 3 [NB_LABELS] width: 32\n" +
                             shape({1, 3, 64, 64}) + "\nplain line\n";
    EXPECT_EQ(files.read("train.prototxt"), "# Master_ImageClassification\n" + body);
    EXPECT_EQ(files.read("train_deploy.prototxt"), "# MasterDeploy_ImageClassification\n" + body);
    // The descriptor names the deployment network as its model file, not the training network.
    EXPECT_EQ(files.read("train.configtxt"), "type\tneuralnetwork\nengine\tcaffe\nresolution\t0.5\nmodel_file\t" +
                                                 out("train_deploy.prototxt") +
                                                 "\nallow_gpu_resampling\t1\nnormalize_images\t1\n");
    EXPECT_EQ(generator.configFilePath(), out("train.configtxt"));
    EXPECT_EQ(log.count("", Log::Warning, kGeneratorCategory) + log.count("", Log::Error, kGeneratorCategory), 0u);
}

TEST_F(Generator, InputShapesAndKinds)
{
    struct Case
    {
        bool imageWise, classification;
        int sampleSize;
        bool volume, rgbTrick;
        std::string master, shape;
        // True when the descriptor should hold the fully convolutional keys. In the rows below
        // that needs both a network that is not image-wise and a sample size of zero or less.
        bool fullyConvolutional;
    };
    // A sample size of 0 or -1 takes the image's own size, and a positive one gives equal sides.
    // The RGB trick turns the one-channel volume into a flat three-channel input, so sample size
    // 32 gives 1, 3, 32, 32 instead of 1, 1, 32, 32, 32.
    const std::vector<Case> cases = {
        {true, false, 0, true, false, "Master_ImageRegression", shape({1, 1, 20, 128, 96}), false},
        {false, true, 0, true, false, "Master_FullyConvolutionalClassification", shape({1, 1, 20, 128, 96}), true},
        {false, false, -1, false, true, "Master_FullyConvolutionalRegression", shape({1, 3, 30, 40}), true},
        {false, false, 32, true, true, "Master_FullyConvolutionalRegression", shape({1, 3, 32, 32}), false},
        {true, true, 32, true, false, "Master_ImageClassification", shape({1, 1, 32, 32, 32}), false},
    };
    // Any value but 1 will do: it tells the configured batch size from the fixed 1 used when the
    // sample size is not positive.
    generator.batchSize = 4;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.master + " " + std::to_string(c.sampleSize));
        generate(out("net.prototxt"), c.imageWise, c.classification, c.sampleSize,
                 c.volume ? volume.get() : rgb2d.get(), c.rgbTrick);
        const std::string text = files.read("net.prototxt");
        EXPECT_EQ(text.rfind("# " + c.master + "\n", 0), 0u) << text;
        // The blank line before "plain line" pins the end of the shape, so a 3D shape cannot pass
        // for a 2D one with the same leading dimensions.
        EXPECT_NE(text.find("\n" + c.shape + "\nplain line\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.sampleSize > 0 ? "batch: 4\n" : "batch: 1\n"), std::string::npos) << text;
        const std::string descriptor = files.read("net.configtxt");
        // Running from the engine line to the word "resolution" fixes the place and order of these
        // keys as well as their values.
        const std::string convolutional = "engine\tcaffe\nfully_convolutional\t1\ndim_divisor\t16\n"
                                          "subdivisions_max_size\t256\nresolution";
        EXPECT_EQ(descriptor.find(convolutional) != std::string::npos, c.fullyConvolutional) << descriptor;
        EXPECT_EQ(descriptor.find("fully_convolutional") != std::string::npos, c.fullyConvolutional);
        const std::string rgb = "normalize_images\t1\nrgb_trick\t1\n";
        // Tests for an ending. The size check comes first because the subtraction would wrap
        // around on a shorter descriptor and compare would throw.
        EXPECT_EQ(descriptor.size() >= rgb.size() &&
                      descriptor.compare(descriptor.size() - rgb.size(), rgb.size(), rgb) == 0,
                  c.rgbTrick)
            << descriptor;
    }
}

TEST_F(Generator, DerivedValuesAndSettings)
{
    struct Case
    {
        int kernel, filters;
        double dropout;
        std::string filtersLine, padsLine, dropLine;
    };
    // With pooling size 2, the rows fit these integer formulas for kernel size k: padding k/2,
    // second padding k/2 + 2, deconvolution padding (k-1)/2 and deconvolution kernel k + 1. The
    // even kernel 4 separates the two roundings: 4/2 = 2 but 3/2 = 1.
    const std::vector<Case> cases = {
        {5, 8, 0.25, "filters: 8 16 32\n", "pads: 2 4 2 6\n", "kernel: 5 pool: 2 drop: 0.250000\n"},
        {4, 3, 0.1, "filters: 3 6 12\n", "pads: 2 4 1 5\n", "kernel: 4 pool: 2 drop: 0.100000\n"},
        {1, 0, 0, "filters: 0 0 0\n", "pads: 0 2 0 2\n", "kernel: 1 pool: 2 drop: 0.000000\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kernel);
        generator.kernelSize = c.kernel;
        generator.numberOfFilters = c.filters;
        generator.dropoutRatio = c.dropout;
        generate(out("net.prototxt"), true, true, 8, rgb2d.get());
        // Reads the deployment network, so the derived values are checked in the second file of
        // the run too.
        const std::string text = files.read("net_deploy.prototxt");
        EXPECT_NE(text.find(c.filtersLine), std::string::npos) << text;
        EXPECT_NE(text.find(c.padsLine), std::string::npos) << text;
        EXPECT_NE(text.find(c.dropLine), std::string::npos) << text;
    }

    // The six settings round-trip; absent or unreadable keys leave them alone; null trees do nothing.
    NetworkTrainingFileGenerator g;
    // "x" is not a number and the last layer width is left out, so those two must keep their
    // defaults, 2 and 32. A new generator is used because the loop has changed the fixture's
    // fields.
    auto tree = test::yaml("Number of Filters: 4\nKernel Size: 3\nPooling Size: x\nDropout Ratio: 0.5\n"
                           "Batch Size: 7\n");
    // An unreadable value does not make configure fail, and neither does a null tree below.
    EXPECT_TRUE(g.configure(tree.get()));
    EXPECT_EQ(g.numberOfFilters, 4);
    EXPECT_EQ(g.kernelSize, 3);
    EXPECT_EQ(g.poolingSize, 2);
    EXPECT_EQ(g.dropoutRatio, 0.5);
    EXPECT_EQ(g.lastLayerWidth, 32);
    EXPECT_EQ(g.batchSize, 7);
    EXPECT_TRUE(g.configure(static_cast<const Properties*>(nullptr)));
    g.configuration(static_cast<Properties*>(nullptr));
    Properties written;
    g.configuration(&written);
    EXPECT_EQ(written.numParams(), 6u);
    // Filters, kernel size, dropout ratio and batch size differ from a new generator's defaults
    // here, so their values can only have come from the written tree.
    NetworkTrainingFileGenerator copy;
    copy.configure(&written);
    EXPECT_EQ(copy.numberOfFilters, 4);
    EXPECT_EQ(copy.kernelSize, 3);
    EXPECT_EQ(copy.poolingSize, 2);
    EXPECT_EQ(copy.dropoutRatio, 0.5);
    EXPECT_EQ(copy.lastLayerWidth, 32);
    EXPECT_EQ(copy.batchSize, 7);
}

TEST_F(Generator, TensorFlowScript)
{
    LogCapture log;
    generate(out("net.py"), false, true, 0, volume.get());
    // Sample size 0 leaves the batch size open as None, and the 20 slices make the script 3D. The
    // second run below has sample size 16 and a single slice, which gives 1 and False.
    EXPECT_EQ(files.read("net.py"),
              "data = \"data.txt\"\nbatch = None\nis3d = True\nkernel = 5; drop = 0.250000; labels = 3\n");
    // The model file is model.pb in a folder named after the script without its extension: net.py
    // leads to net/model.pb.
    EXPECT_EQ(files.read("net.configtxt"), "type\tneuralnetwork\nengine\ttensorflow\nfully_convolutional\t1\n"
                                           "dim_divisor\t16\nsubdivisions_max_size\t256\nresolution\t0.5\n"
                                           "model_file\t" +
                                               out("net/model.pb") +
                                               "\nallow_gpu_resampling\t1\nnormalize_images\t1\n");
    generate(out("small.py"), false, true, 16, rgb2d.get());
    EXPECT_EQ(files.read("small.py"),
              "data = \"data.txt\"\nbatch = 1\nis3d = False\nkernel = 5; drop = 0.250000; labels = 3\n");

    struct Case
    {
        bool imageWise, classification;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {true, true,
         "Generation of TensorFlow sample training script for imagewise classification and regression "
         "not yet supported!"},
        {true, false,
         "Generation of TensorFlow sample training script for imagewise classification and regression "
         "not yet supported!"},
        {false, false,
         "Generation of TensorFlow sample training script for fully convolutional regression not yet "
         "supported!"},
    };
    for (const Case& c : cases)
    {
        // Clearing the descriptor and putting old text in the script lets the checks below tell
        // what this run did from what was there before.
        std::filesystem::remove(out("other.configtxt"));
        files.write("other.py", "old text");
        // The log keeps growing over the loop and the first two rows share a warning, so the
        // growth is compared rather than the total.
        const size_t before = log.count(c.warning, Log::Warning, kGeneratorCategory);
        generate(out("other.py"), c.imageWise, c.classification, 0, volume.get());
        EXPECT_EQ(log.count(c.warning, Log::Warning, kGeneratorCategory), before + 1);
        EXPECT_EQ(files.read("other.py"), "");
        EXPECT_FALSE(exists("other.configtxt"));
    }
}

TEST_F(Generator, OutputPathRules)
{
    // The names of the other files are cut at the last dot of the whole path, so a dot in the
    // temporary folder's name would move them out of it when the output has no extension.
    ASSERT_EQ(root().find('.'), std::string::npos) << "the rules below need a temporary folder without a dot";
    generate(out("train"), true, true, 8, rgb2d.get());
    EXPECT_TRUE(exists("train"));
    EXPECT_TRUE(exists("train_deploy.prototxt"));
    EXPECT_TRUE(exists("train.configtxt"));

    // The last dot here is in the folder name: "run.2/train" is cut to "run", so the deployment
    // network and descriptor land beside the folder, not in it.
    std::filesystem::create_directories(out("run.2"));
    generate(out("run.2/train"), true, true, 8, rgb2d.get());
    EXPECT_TRUE(exists("run.2/train"));
    EXPECT_TRUE(exists("run_deploy.prototxt"));
    EXPECT_TRUE(exists("run.configtxt"));

    // Backslashes are part of the file names; only the descriptor's model file uses slashes.
    generate(out("a\\b.prototxt"), true, true, 8, rgb2d.get());
    EXPECT_TRUE(exists("a\\b.prototxt"));
    EXPECT_TRUE(exists("a\\b_deploy.prototxt"));
    EXPECT_NE(files.read("a\\b.configtxt").find("model_file\t" + out("a/b_deploy.prototxt") + "\n"), std::string::npos);

    // An output path that is the descriptor's own would lose the network to the descriptor: nothing is written.
    LogCapture log;
    generate(out("net.configtxt"), true, true, 8, rgb2d.get());
    EXPECT_FALSE(exists("net.configtxt"));
    // The deployment network is missing as well, so the clash is found before any file is written.
    EXPECT_FALSE(exists("net_deploy.prototxt"));
    EXPECT_EQ(log.count("is also the path of the network's descriptor", Log::Warning, kGeneratorCategory), 1u);

    // So does an output that is a link to the descriptor or to the deployment network, through any folder's name:
    // nothing is written and what the link leads to stays.
    std::filesystem::create_directories(out("sub"));
    // The link text is resolved from the folder the link is in, while reached names the same file
    // from the temporary folder. In the second row "../sub/l2.configtxt" seen from "sub" is
    // "sub/l2.configtxt", a match that comparing the texts would miss.
    const struct
    {
        const char* output;
        const char* linkText;
        const char* reached;
        const char* warning;
    } links[] = {
        {"l1.prototxt", "l1.configtxt", "l1.configtxt", "is also the path of the network's descriptor"},
        {"sub/l2.prototxt", "../sub/l2.configtxt", "sub/l2.configtxt", "is also the path of the network's descriptor"},
        {"l3.py", "l3.configtxt", "l3.configtxt", "is also the path of the network's descriptor"},
        {"l4.prototxt", "l4_deploy.prototxt", "l4_deploy.prototxt", "is also the path of the deployment network"},
    };
    for (const auto& link : links)
    {
        SCOPED_TRACE(link.output);
        // The target must exist with known text first, because opening the link for writing would
        // empty it.
        files.write(link.reached, "kept");
        std::filesystem::create_symlink(link.linkText, out(link.output));
        const size_t before = log.count(link.warning, Log::Warning, kGeneratorCategory);
        // Fully convolutional classification is the one kind with masters for both the .prototxt
        // and the .py outputs in the table.
        generate(out(link.output), false, true, 0, volume.get());
        EXPECT_EQ(log.count(link.warning, Log::Warning, kGeneratorCategory), before + 1);
        EXPECT_EQ(files.read(link.reached), "kept");
    }
}

TEST_F(Generator, Failures)
{
    LogCapture log;
    // A null image: nothing written, nothing logged.
    generate(out("none.prototxt"), true, true, 8, nullptr);
    EXPECT_FALSE(exists("none.prototxt"));
    EXPECT_EQ(log.count("", -1, kGeneratorCategory), 0u);

    // The generator does not create the missing folder; it warns and gives up.
    generate(out("missing/net.prototxt"), true, true, 8, rgb2d.get());
    EXPECT_EQ(log.count("Impossible to write file " + out("missing/net.prototxt"), Log::Warning, kGeneratorCategory), 1u);

    // The deployment file cannot be opened: the training file stays, no descriptor.
    std::filesystem::create_directories(out("busy_deploy.prototxt"));
    generate(out("busy.prototxt"), true, true, 8, rgb2d.get());
    EXPECT_EQ(log.count("Impossible to write file " + out("busy_deploy.prototxt"), Log::Warning, kGeneratorCategory), 1u);
    EXPECT_NE(files.read("busy.prototxt"), "");
    EXPECT_FALSE(exists("busy.configtxt"));

    // A folder standing at the descriptor's path makes only the last step fail. This is logged as
    // an error, unlike the warnings for the network files.
    std::filesystem::create_directories(out("desc.configtxt"));
    generate(out("desc.prototxt"), true, true, 8, rgb2d.get());
    EXPECT_EQ(log.count("Could not write config file to " + out("desc.configtxt"), Log::Error, kGeneratorCategory), 1u);
    // The path is reported even though the descriptor could not be written.
    EXPECT_EQ(generator.configFilePath(), out("desc.configtxt"));

    // A missing master: the output file of that pass stays empty, nothing after it.
    std::filesystem::remove(root() + "/Masters/MasterDeploy_ImageRegression.prototxt");
    // Only the deployment master is gone, so the training pass still completes before the run
    // stops.
    generate(out("reg.prototxt"), true, false, 8, rgb2d.get());
    EXPECT_EQ(log.count("Master file " + root() +
                            "/Masters/MasterDeploy_ImageRegression.prototxt not available "
                            "for this configuration",
                        Log::Warning, kGeneratorCategory),
              1u);
    EXPECT_NE(files.read("reg.prototxt"), "");
    EXPECT_EQ(files.read("reg_deploy.prototxt"), "");
    EXPECT_FALSE(exists("reg.configtxt"));

    // An empty model folder setting looks in "/Masters/".
    Settings().setDefaultModelFolder("");
    // The fixture's destructor undoes this change of the setting too.
    generate(out("empty.py"), false, true, 8, rgb2d.get());
    EXPECT_EQ(log.count("Master file /Masters/MasterFullyConvolutionalClassification.py not available for this "
                        "configuration",
                        Log::Warning, kGeneratorCategory),
              1u);
    EXPECT_EQ(files.read("empty.py"), "");
    EXPECT_FALSE(exists("empty.configtxt"));
}

TEST_F(Generator, CallerTextStaysInsideItsString)
{
    LogCapture log;
    // The data list holds backslashes, quotes and a placeholder name. The first two must be
    // escaped in the Python string, and [BATCH_SIZE] must stay as text although the master uses
    // the same placeholder on its next line.
    generator.generateNetworkTrainingFile(out("q.py"), "C:\\data\\list \"x\" [BATCH_SIZE].txt", false, true, 8,
                                          rgb2d.get(), 2, false, 1.0, false, 1, 1);
    EXPECT_EQ(files.read("q.py").substr(0, files.read("q.py").find('\n')),
              "data = \"C:\\\\data\\\\list \\\"x\\\" [BATCH_SIZE].txt\"");

    // A line break in either path is refused: no file at all.
    generator.generateNetworkTrainingFile(out("n.prototxt"), "list.txt\"\nlayer { bad }", true, true, 8, rgb2d.get(), 2,
                                          false, 1.0, false, 1, 1);
    // The output path also ends up in the descriptor's tab-separated lines, where this line break
    // would start an extra "engine" entry.
    generator.generateNetworkTrainingFile(out("m.prototxt\nengine\tother"), "list.txt", true, true, 8, rgb2d.get(), 2,
                                          false, 1.0, false, 1, 1);
    EXPECT_FALSE(exists("n.prototxt"));
    EXPECT_FALSE(exists("n.configtxt"));
    EXPECT_FALSE(exists("m.prototxt\nengine\tother"));
    EXPECT_FALSE(exists("m.configtxt"));
    // One warning for each of the two refused calls; the first call, with its quotes and
    // backslashes, adds none.
    EXPECT_EQ(log.count("holds a control character", Log::Warning, kGeneratorCategory), 2u);
}

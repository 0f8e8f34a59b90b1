/*
 * Runs small TorchScript modules through the torch engine and checks how values cross the border
 * between Ravelith's data items and libtorch tensors, in both directions. A test builds images or
 * tensors with known values, has TorchModels make an engine from a few lines of module source,
 * calls predict and compares the returned fields with values worked out by hand. The helpers at
 * the top unpack a prediction's fields, and they throw when a field has another kind of element.
 * Refusals are tested through the text of the exception that predict throws. The last test writes
 * into inputs and outputs between two predictions to find memory that they share.
 */
#include "TorchTestUtils.h"

#include "ml/model/ModelTestImages.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <type_traits>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::test;

namespace {

// Returns a reference into the item, so the item must outlive it; the tests therefore keep each
// prediction in a named variable.
const SharedImageSet& imagesOf(const DataItem& item, const std::string& field)
{
    // dynamic_cast turns a null pointer into null, so an absent field and a field of another
    // element type both end in the exception below.
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get(field));
    if (!element || !element->sis())
        throw std::runtime_error("no image element " + field);
    return *element->sis();
}

// Copies the frame's elements, so the result stays a fixed snapshot when the image is overwritten
// later; the memory-sharing test depends on this.
std::vector<float> floatsOf(const SharedImageSet& images, int frame)
{
    const MemImage* mem = images.mem(frame);
    // The data pointer is untyped and the cast below converts nothing, so the pixel type has to be
    // checked before the values mean anything.
    EXPECT_EQ(mem->type(), PixelTypes::FLOAT);
    const auto* data = static_cast<const float*>(mem->data());
    return std::vector<float>(data, data + mem->numElements());
}

// The counterpart of imagesOf for fields that come back as tensors; the reference is again bound
// to the item's lifetime.
const TensorSet& tensorsOf(const DataItem& item, const std::string& field)
{
    const auto* element = dynamic_cast<const TensorSetElement*>(item.get(field));
    if (!element || !element->tensorSet())
        throw std::runtime_error("no tensor element " + field);
    return *element->tensorSet();
}

// Builds an image-to-world matrix that turns by 0.3 radians about z first and then translates. The
// origin lands at (dx, -2, 3.5), so placement(4.0) takes it to (4, -2, 3.5). Rotation and offset
// are both non-trivial, so losing either one shows up in a comparison.
Eigen::Matrix4d placement(double dx)
{
    Eigen::Affine3d transform = Eigen::Translation3d(dx, -2.0, 3.5) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ());
    return transform.matrix();
}

/// Expects the message of predict's std::runtime_error to contain the text.
void expectRefused(Engine& engine, const DataItem& item, const std::string& text)
{
    // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
    // it as a failure of the test.
    try
    {
        engine.predict(item);
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        EXPECT_NE(message.find(text), std::string::npos) << message;
        // libtorch's own error texts can span several lines, hence the separate check that the
        // message stays on one.
        EXPECT_EQ(message.find('\n'), std::string::npos) << "not one line: " << message;
    }
}

// Carries no state; it exists to give the typed test its type parameter, one instantiation per
// entry of PixelTypeList.
template <typename T>
class TorchPixelTypes : public ::testing::Test
{
};
using AllPixelTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(TorchPixelTypes, AllPixelTypes);

} // namespace

// Every pixel type reaches the module as real values in [N, C, (D,) H, W] order, and the image comes back as
// float with the input's geometry.
TYPED_TEST(TorchPixelTypes, ImagesArriveAsRealValuesChannelsFirst)
{
    using T = TypeParam;
    TorchModels models;
    // The three outputs show the same input in three ways: as an image for the way back, flattened
    // for the element order inside the module, and as its number of dimensions.
    auto engine = models.engine("def forward(self, x):\n    return (x, x.flatten(), torch.tensor([x.dim()]))\n",
                                "[Input]", "[Prediction, Flat, Rank]");
    ASSERT_NE(engine, nullptr);

    // Width and height differ, so exchanging the two axes would fail the dimension check below.
    const int width = 3, height = 2, channels = 2, frames = 2;
    const double shift = 1.5, scale = 2.0;
    // A single slice gives the module a four-dimensional input, two slices a five-dimensional one.
    for (int slices : {1, 2})
    {
        SCOPED_TRACE(slices);
        auto images = std::make_shared<SharedImageSet>();
        std::vector<std::vector<double>> real(frames);
        for (int f = 0; f < frames; ++f)
        {
            ImageDescriptor descriptor(PixelTypeList::codeOf<T>(), width, height, slices, channels);
            descriptor.setShiftScale(shift, scale);
            descriptor.setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0));
            std::shared_ptr<MemImage> image = MemImage::create(descriptor);
            auto* data = static_cast<T*>(image->data());
            for (size_t e = 0; e < image->numElements(); ++e)
            {
                // Stored values lie in 0 to 59, or in -20 to 39 for signed types, so they fit even
                // 8-bit pixels. Example: element 2 of frame 1 gives 6 + 7 = 13, which becomes -7
                // for a signed type.
                const int stored = static_cast<int>(e * 3 + f * 7) % 60 - (std::is_signed_v<T> ? 20 : 0);
                data[e] = static_cast<T>(stored);
                // The real value is the stored one divided by the scale, minus the shift: 13 / 2.0
                // - 1.5 = 5.0, and -7 gives -5.0. With these constants the results are multiples
                // of one half, which float holds exactly, so the comparisons below can use plain
                // equality.
                real[f].push_back(stored / scale - shift);
            }
            images->add(image);
            // The offset along x equals the frame number, so matrices given to the wrong frame
            // would be noticed.
            images->setMatrixToWorld(f, placement(f));
        }
        DataItem item;
        item.set("Input", images);
        const DataItem prediction = engine->predict(item);

        // Planar order of the module's input.
        const auto flat = tensorsOf(prediction, "Flat").tensors().at(0)->toFloatVector();
        // Has to be fatal, because the optional is dereferenced below.
        ASSERT_TRUE(flat.has_value());
        std::vector<float> expectedFlat;
        // Memory holds the channels of a pixel side by side, while the module sees one whole
        // channel after another. With one slice a channel has 6 pixels, so flat element 1 is
        // interleaved element 2, and flat element 6, the start of channel 1, is interleaved
        // element 1.
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                for (int p = 0; p < width * height * slices; ++p)
                    expectedFlat.push_back(static_cast<float>(real[f][p * channels + c]));
        EXPECT_EQ(*flat, expectedFlat);
        EXPECT_EQ(tensorsOf(prediction, "Rank").tensors().at(0)->toIntVector(),
                  std::vector<int64_t>{slices > 1 ? 5 : 4});

        // The image back: interleaved float real values, same grid and placement.
        const SharedImageSet& out = imagesOf(prediction, "Prediction");
        // Stops here on a wrong frame count, since the loop below indexes the frames.
        ASSERT_EQ(out.size(), frames);
        for (int f = 0; f < frames; ++f)
        {
            const ImageDescriptor& d = out.get(f)->descriptor();
            EXPECT_EQ(d.dimensions(), Eigen::Vector3i(width, height, slices));
            EXPECT_EQ(d.channels(), channels);
            EXPECT_TRUE(d.spacing().isApprox(Eigen::Vector3d(0.5, 1.0, 2.0)));
            EXPECT_TRUE(out.matrixToWorld(f).isApprox(placement(f)));
            std::vector<float> expected(real[f].begin(), real[f].end());
            EXPECT_EQ(floatsOf(out, f), expected);
        }
    }
}

TEST(TorchConversion, ChannelsAndResizedGridKeepTheWorldExtent)
{
    TorchModels models;
    // The input arrives as [1, 1, 2, 6, 4]. The concatenation makes three channels of it, and
    // taking every second element of the last three axes leaves a grid of 1 slice, 3 rows and 2
    // columns for the second output.
    auto engine = models.engine("def forward(self, x):\n"
                                "    y = torch.cat([x, x * 2.0, x * 3.0], 1)\n"
                                "    return (y, y[:, :, ::2, ::2, ::2])\n",
                                "[Input]", "[Prediction, Coarse]");
    ASSERT_NE(engine, nullptr);
    ImageDescriptor descriptor(PixelTypes::FLOAT, 4, 6, 2);
    descriptor.setSpacing(Eigen::Vector3d(1.0, 0.5, 3.0));
    std::shared_ptr<MemImage> image = MemImage::create(descriptor);
    // Voxel i holds the value i, for 4 * 6 * 2 = 48 voxels, so a misplaced voxel can be recognised
    // by its value.
    for (int i = 0; i < 48; ++i)
        static_cast<float*>(image->data())[i] = static_cast<float>(i);
    auto images = std::make_shared<SharedImageSet>(image);
    images->setMatrixToWorld(0, placement(4.0));
    DataItem item;
    item.set("Input", images);
    const DataItem prediction = engine->predict(item);

    const SharedImageSet& full = imagesOf(prediction, "Prediction");
    EXPECT_EQ(full.get(0)->descriptor().channels(), 3);
    const auto values = floatsOf(full, 0);
    ASSERT_EQ(values.size(), 48u * 3u);
    // Channel c is the input times c + 1, and channels are interleaved on return: voxel 5 occupies
    // elements 15, 16 and 17 with the values 5, 10 and 15.
    for (int p = 0; p < 48; ++p)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(values[p * 3 + c], static_cast<float>(p * (c + 1))) << p << " " << c;

    const SharedImageSet& coarse = imagesOf(prediction, "Coarse");
    const ImageDescriptor& d = coarse.get(0)->descriptor();
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(2, 3, 1));
    // The spacing grows by the ratio of old to new size, which keeps the extent: 4 * 1.0 = 2 * 2.0
    // across, 6 * 0.5 = 3 * 1.0 down and 2 * 3.0 = 1 * 6.0 in depth. The matrix stays that of the
    // input.
    EXPECT_TRUE(d.spacing().isApprox(Eigen::Vector3d(2.0, 1.0, 6.0))) << d.spacing().transpose();
    EXPECT_TRUE(coarse.matrixToWorld(0).isApprox(placement(4.0)));
}

TEST(TorchConversion, OutputsByTupleListAndDict)
{
    TorchModels models;
    DataItem item;
    item.set("Input", floatImages(3, 3, 1, 1, 2.0f));

    // List entries go to the output fields by position: 2 + 1 = 3 for A and 2 + 2 = 4 for B.
    auto list = models.engine("def forward(self, x):\n    return [x + 1.0, x + 2.0]\n", "[Input]", "[A, B]");
    ASSERT_NE(list, nullptr);
    DataItem fromList = list->predict(item);
    EXPECT_EQ(floatsOf(imagesOf(fromList, "A"), 0).front(), 3.0f);
    EXPECT_EQ(floatsOf(imagesOf(fromList, "B"), 0).front(), 4.0f);

    // Dict entries go by key. B is written first in the module, yet A must receive 2 - 1 = 1 and B
    // 2 * 3 = 6.
    auto dict = models.engine("def forward(self, x):\n    return {'B': x * 3.0, 'A': x - 1.0}\n", "[Input]", "[A, B]");
    ASSERT_NE(dict, nullptr);
    DataItem fromDict = dict->predict(item);
    EXPECT_EQ(floatsOf(imagesOf(fromDict, "A"), 0).front(), 1.0f);
    EXPECT_EQ(floatsOf(imagesOf(fromDict, "B"), 0).front(), 6.0f);

    // A dict without a configured name fails the output check.
    auto partial = models.engine("def forward(self, x):\n    return {'A': x}\n", "[Input]", "[A, B]");
    ASSERT_NE(partial, nullptr);
    expectRefused(*partial, item, "Prediction item does not contain required output field 'B'");

    // Surplus outputs are refused rather than dropped, even though both configured fields could be
    // filled.
    auto tuple = models.engine("def forward(self, x):\n    return (x, x, x)\n", "[Input]", "[A, B]");
    ASSERT_NE(tuple, nullptr);
    expectRefused(*tuple, item, "The module returned 3 outputs for 2 output fields");
}

TEST(TorchConversion, TensorsAndVectorsPassThrough)
{
    TorchModels models;
    auto engine = models.engine("def forward(self, t, v):\n    return (t, v * 2.0, torch.tensor(v.shape))\n",
                                "[Tensor, Vector]", "[T, V, VShape]");
    ASSERT_NE(engine, nullptr);

    // The value 1LL << 40 does not fit into 32 bits and the negative ones need a sign, so a detour
    // through a narrower or unsigned type would change the frames.
    const std::vector<int64_t> first{1, -2, 3, 1LL << 40, 5, 6}, second{7, 8, 9, 10, 11, -12};
    auto tensors = std::make_shared<TensorSet>();
    tensors->add(std::make_shared<Tensor>(std::vector<uint64_t>{2, 3}, first.data()));
    tensors->add(std::make_shared<Tensor>(std::vector<uint64_t>{2, 3}, second.data()));
    // Serves to create a set of two frames; the loop below replaces both images with ones of four
    // channels. The set is already in the item by then, and the test relies on the item seeing the
    // replaced frames.
    auto vectors = floatImages(1, 1, 1, 2, 0.0f);
    DataItem item;
    item.set("Tensor", std::make_shared<TensorSetElement>(tensors));
    item.set("Vector", vectors);
    // Vectors of 4 channels.
    for (int f = 0; f < 2; ++f)
    {
        // One voxel with several channels is how a feature vector is stored as an image: frame 1
        // holds 10, 11, 12 and 13.
        ImageDescriptor descriptor(PixelTypes::FLOAT, 1, 1, 1, 4);
        std::shared_ptr<MemImage> image = MemImage::create(descriptor);
        for (int c = 0; c < 4; ++c)
            static_cast<float*>(image->data())[c] = static_cast<float>(f * 10 + c);
        vectors->replace(f, std::make_shared<SharedImage>(image));
    }
    const DataItem prediction = engine->predict(item);

    // The int64 frames were stacked to [2, 2, 3] and come back as two frames again.
    const TensorSet& out = tensorsOf(prediction, "T");
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(*out.tensors()[0], *tensors->tensors()[0]);
    EXPECT_EQ(*out.tensors()[1], *tensors->tensors()[1]);

    // Images of a single voxel reach the module without spatial axes, as [frames, channels], here
    // [2, 4].
    EXPECT_EQ(tensorsOf(prediction, "VShape").tensors().at(0)->toIntVector(), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(prediction.get("V")->type(), ElementType::Vector);
    const SharedImageSet& v = imagesOf(prediction, "V");
    ASSERT_EQ(v.size(), 2);
    // Frame 1 was 10 to 13 and the module doubles it.
    EXPECT_EQ(floatsOf(v, 1), (std::vector<float>{20.0f, 22.0f, 24.0f, 26.0f}));
}

TEST(TorchConversion, UnmappableInputsAndOutputsAreRefused)
{
    TorchModels models;
    DataItem images;
    images.set("Input", floatImages(3, 3, 1, 1, 2.0f));

    auto identity = models.engine(kIdentity);
    ASSERT_NE(identity, nullptr);
    // An input-side case: the identity module would accept whatever it is given, so the refusal
    // has to come from the conversion of the input.
    DataItem keypoints;
    keypoints.set("Input", KeypointSet());
    expectRefused(*identity, keypoints, "keypoint element");

    // The body is the expression after return, and the message is a part of the expected error
    // text.
    struct Case
    {
        const char* body;
        const char* outputs;
        const char* message;
    };
    // x is [1, 1, 3, 3] here. The huge shapes come from expand, which repeats one stored element
    // without allocating. 3000000000 exceeds a 32-bit int by itself. In the next case each
    // dimension fits, but 2147483647 * 2147483647 * 2 elements of 4 bytes exceed 64 bits, so the
    // total size has to be guarded as well as the single dimensions.
    const Case cases[] = {
        {"x.sum()", "[Prediction]", "is a scalar"},
        {"x[:, :0]", "[Prediction]", "does not fit an image"},
        {"torch.zeros(1, 1, 1, 1).expand(1, 1, 3000000000, 1)", "[Prediction]", "does not fit an image"},
        {"torch.zeros(1, 1, 1, 1).expand(1, 2147483647, 2147483647, 2)", "[Prediction]", "too large"},
        {"'text'", "[Prediction]", "not a tensor, tuple, list or dict"},
        {"(x, 1)", "[A, B]", "is of kind Int, not a tensor"},
        // Tensors whose values are not a plain array in the process's memory, as images and as tensors.
        {"torch.empty([1, 1, 3, 3], device='meta')", "[Prediction]", "on the device 'meta'"},
        {"torch.empty([9], device='meta')", "[Prediction]", "on the device 'meta'"},
        {"x.to_sparse()", "[Prediction]", "of the layout Sparse"},
        {"x.flatten().to_sparse()", "[Prediction]", "of the layout Sparse"},
        {"x.to_mkldnn()", "[Prediction]", "of the layout Mkldnn"},
        // 13: quint8.
        {"torch.quantize_per_tensor(x, 0.5, 0, 13)", "[Prediction]", "quantized tensor"},
        {"torch.quantize_per_tensor(x.flatten(), 0.5, 0, 13)", "[Prediction]", "quantized tensor"},
        // Complex values have no float of their own, as images, vectors and tensors.
        {"torch.complex(x, x + 1.0)", "[Prediction]", "is a complex tensor"},
        {"torch.complex(x, x + 1.0).reshape(1, 9)", "[Prediction]", "is a complex tensor"},
        {"torch.complex(x, x + 1.0).flatten()", "[Prediction]", "is a complex tensor"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        auto engine = models.engine(std::string("def forward(self, x):\n    return ") + c.body + "\n", "[Input]",
                                    c.outputs);
        // Creation has to succeed, since these outputs show their shape or kind when the module
        // runs, in predict.
        ASSERT_NE(engine, nullptr);
        expectRefused(*engine, images, c.message);
    }
}

TEST(TorchConversion, OutputImagesShareNoMemoryWithArgumentsModuleOrEachOther)
{
    // An output image may be the output tensor's own memory, but never memory that the caller's input, the module
    // or another output still holds. For each module: writing into the first prediction's images leaves the input
    // alone, writing into the input leaves those images alone, and the next prediction is right again.
    TorchModels models;
    // One value for each voxel of the 4 x 3 x 2 images used below, running from -3.0 to 8.5 in
    // steps of one half.
    std::vector<float> kept(24);
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i] = 0.5f * static_cast<float>(i) - 3.0f;
    const std::vector<TorchBuffer> buffer = {{"kept", {1, 1, 2, 3, 4}, kept}};
    using Expected = float (*)(const std::vector<float>& kept, size_t index, float x);
    // Lambdas without captures convert to the plain function pointer type Expected, which lets
    // them sit in the table; the buffer's values are therefore passed as an argument.
    const auto same = [](const std::vector<float>&, size_t, float x) { return x; };
    const auto plusOne = [](const std::vector<float>&, size_t, float x) { return x + 1.0f; };
    const auto fromBuffer = [](const std::vector<float>& k, size_t i, float) { return k[i]; };
    struct Case
    {
        const char* source;
        bool withBuffer;
        const char* outputs;
        bool optimize;
        int frames;
        Expected expected;
    };
    // The modules return the input itself, a view of it, the module's buffer, a view of that, one
    // tensor under two names, a tensor with a view of it, and a fresh result of two frames.
    const Case cases[] = {
        {"def forward(self, x):\n    return x\n", false, "[A]", true, 1, same},
        {"def forward(self, x):\n    return x\n", false, "[A]", false, 1, same},
        {"def forward(self, x):\n    return x[0:1]\n", false, "[A]", true, 1, same},
        {"def forward(self, x):\n    return self.kept\n", true, "[A]", true, 1, fromBuffer},
        {"def forward(self, x):\n    return self.kept\n", true, "[A]", false, 1, fromBuffer},
        {"def forward(self, x):\n    return self.kept[0:1]\n", true, "[A]", true, 1, fromBuffer},
        {"def forward(self, x):\n    y = x + 1.0\n    return (y, y)\n", false, "[A, B]", true, 1, plusOne},
        {"def forward(self, x):\n    y = x + 1.0\n    return (y, y[0:1])\n", false, "[A, B]", true, 1, plusOne},
        {"def forward(self, x):\n    return x + 1.0\n", false, "[A]", true, 2, plusOne},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + (c.optimize ? "optimised" : "as read"));
        // The running number gives each case a file of its own, so no engine reads the module of
        // an earlier case.
        const std::string file = models.files.path("module" + std::to_string(number++) + ".pt");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the engine loads it.
        std::ofstream(file, std::ios::binary)
            << saveTorchScriptModule(c.source, c.withBuffer ? buffer : std::vector<TorchBuffer>{});
        auto engine = Engine::create("torch",
                                     *yaml("ModelFile: " + file + "\nInputFields: [Input]\nOutputFields: " + c.outputs +
                                           "\nOptimizeForInference: " + (c.optimize ? "true" : "false") + "\n"),
                                     EngineLanguage::Cpp);
        ASSERT_NE(engine, nullptr);
        auto input = floatImages(4, 3, 2, c.frames);
        for (int f = 0; f < c.frames; ++f)
        {
            // Frame 0 spans 0 to 5.75 and frame 1 starts at 10, so the frames have no value in
            // common.
            auto* voxels = static_cast<float*>(input->mem(f)->data());
            for (size_t i = 0; i < input->mem(f)->numElements(); ++i)
                voxels[i] = 0.25f * static_cast<float>(i) + 10.0f * static_cast<float>(f);
        }
        DataItem item;
        item.set("Input", input);
        // Every frame of the output field holds the expected values of the input frame's values x.
        const auto expectValues = [&](const DataItem& prediction, const char* field,
                                      const std::vector<std::vector<float>>& x, const std::string& stage) {
            // Most cases have no field B; returning here lets the checks below name both fields
            // for each case.
            if (!prediction.get(field))
                return;
            for (int f = 0; f < c.frames; ++f)
            {
                const std::vector<float> got = floatsOf(imagesOf(prediction, field), f);
                // A fatal assertion inside a lambda leaves the lambda, not the test, so later
                // stages still run after a mismatch.
                ASSERT_EQ(got.size(), x[f].size());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], c.expected(kept, i, x[f][i])) << stage << ": " << field << ", frame " << f
                                                                    << ", element " << i;
            }
        };
        // Reads the input as it is at the time of the call, not as it was first filled.
        const auto inputValues = [&] {
            std::vector<std::vector<float>> x;
            for (int f = 0; f < c.frames; ++f)
                x.push_back(floatsOf(*input, f));
            return x;
        };
        const auto fill = [](const SharedImageSet& images, float value) {
            for (int f = 0; f < images.size(); ++f)
                std::fill_n(static_cast<float*>(images.mem(f)->data()), images.mem(f)->numElements(), value);
        };

        // Taken before predict, so that a module or engine writing into the input would be found
        // by the comparison below.
        const std::vector<std::vector<float>> x = inputValues();
        const DataItem first = engine->predict(item);
        expectValues(first, "A", x, "first prediction");
        expectValues(first, "B", x, "first prediction");
        // -7 occurs neither in the input nor in the buffer or the expected results, so a leaked
        // write cannot pass for a correct value.
        fill(imagesOf(first, "A"), -7.0f);
        EXPECT_EQ(inputValues(), x) << "the input changed with an output";
        expectValues(first, "B", x, "B after a write into A");
        // Now the other direction: image A must keep its -7 while the input changes under it.
        fill(*input, 5.0f);
        for (int f = 0; f < c.frames; ++f)
            EXPECT_EQ(floatsOf(imagesOf(first, "A"), f), std::vector<float>(x[f].size(), -7.0f))
                << "the output changed with the input";
        expectValues(first, "B", x, "B after a write into the input");
        // If A had been the module's own buffer, this prediction would return -7 instead of the
        // kept values. The input is 5 throughout by now, so a module that adds one must give 6.
        const DataItem second = engine->predict(item);
        expectValues(second, "A", inputValues(), "second prediction");
        expectValues(second, "B", inputValues(), "second prediction");
    }
}

#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/ConvolutionalCRFOperation.h>

#include <Ravelith/Data/DataComponentList.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"
#include "support/SegAlgorithms.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OperationTesting;
using TestSupport::RecordingConvolutionalCRF;

namespace {

// Turns the outcome into a string that can be compared. "no error" makes an unexpected success
// fail the comparison, while exceptions of another type pass through to the test framework.
std::string errorOf(ConvolutionalCRFOperation& op, std::shared_ptr<SharedImageSet> set)
{
    try
    {
        op.processImages(std::move(set));
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

// The component is built from a raw pointer, so callers hold the owning shared_ptr in a local
// until their last use of the labels.
std::shared_ptr<SharedImageSet> labelsFor(const SharedImageSet* reference)
{
    auto labels = LabelTesting::set(PixelTypes::UBYTE, 2, 2, {0, 1, 1, 0}, true, true);
    labels->components().add(std::make_unique<ReferenceImageDataComponent>(reference));
    return labels;
}

} // namespace

TEST(ConvolutionalCRF, ConstructorKeepsDefaultsOfArgumentsOutOfRange)
{
    LogLevel level;
    struct Case
    {
        float adaptiveness, smoothWeight;
        int radius, downsampling;
        const char* warning; // empty: none
    };
    // Each row with a warning has exactly one bad argument, which is why a single log entry is
    // expected. The last two rows sit on accepted limits: adaptiveness 0 and 1, smoothWeight 0,
    // radius 1 and downsampling 0.
    const Case cases[] = {
        {1.5f, 0.15f, 5, 2, "Adaptiveness should be between 0 and 1 (got 1.5). Using default value of 0.5"},
        {-0.1f, 0.15f, 5, 2, "Adaptiveness should be between 0 and 1 (got -0.1). Using default value of 0.5"},
        {NAN, 0.15f, 5, 2, "Adaptiveness should be between 0 and 1 (got nan). Using default value of 0.5"},
        {0.5f, -0.25f, 5, 2, "SmoothWeight should be greater than 0 (got -0.25). Using default value of 0.15"},
        {0.5f, 0.15f, 0, 2, "Radius should be >= 1 (got 0). Using default value of 5"},
        {0.5f, 0.15f, 5, 3, "Downsampling should be a non-negative multiple of 2 (got 3). Using default value of 2"},
        {0.5f, 0.15f, 5, -2, "Downsampling should be a non-negative multiple of 2 (got -2). Using default value of 2"},
        {0.f, 0.f, 1, 0, ""},
        {1.f, 7.f, 9, 8, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.warning);
        // The sink has to exist before the constructor runs, and a fresh one per case keeps
        // earlier warnings out of the count.
        Log::CaptureSink sink;
        ConvolutionalCRFOperation op(c.adaptiveness, c.smoothWeight, c.radius, c.downsampling);
        const auto entries = sink.entries();
        if (*c.warning)
        {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, c.warning);
            EXPECT_EQ(entries[0].level, 3);
            EXPECT_EQ(entries[0].category, "ML.ConvolutionalCRFOperation");
        }
        else
        {
            EXPECT_TRUE(entries.empty());
        }
        // Written as two positive comparisons so that NaN, for which both are false, lands on the
        // default 0.5.
        const bool adaptivenessOk = c.adaptiveness >= 0.f && c.adaptiveness <= 1.f;
        EXPECT_EQ(op.p_adaptiveness.value(), adaptivenessOk ? c.adaptiveness : 0.5f);
        EXPECT_EQ(op.p_smoothWeight.value(), c.smoothWeight >= 0.f ? c.smoothWeight : 0.15f);
        EXPECT_EQ(op.p_radius.value(), c.radius >= 1 ? c.radius : 5);
        // The sign test matters on its own: -2 % 2 is 0 in C++, so parity alone would let -2
        // through.
        EXPECT_EQ(op.p_downsampling.value(), c.downsampling >= 0 && c.downsampling % 2 == 0 ? c.downsampling : 2);
    }

    // Configured values are taken as they are.
    Log::CaptureSink sink;
    ConvolutionalCRFOperation op;
    Properties p;
    // The constructor replaced these same values by 5 and 2; through configure() they survive
    // without a log entry, so code reading the parameters can meet them.
    p.setParam("radius", 0);
    p.setParam("downsampling", 3);
    ASSERT_TRUE(op.configure(p));
    EXPECT_EQ(op.p_radius.value(), 0);
    EXPECT_EQ(op.p_downsampling.value(), 3);
    EXPECT_TRUE(sink.entries().empty());
}

TEST(ConvolutionalCRF, HandsLabelsAndReferenceToTheAlgorithm)
{
    // Without the guard the operation cannot create its algorithm, as the first check in the
    // Failures test shows.
    TestSupport::SegPluginGuard plugin;
    RecordingConvolutionalCRF::reset();
    auto op = makeUniqueOperation<ConvolutionalCRFOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(op->computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_TRUE(op->doesNotModifyInput());
    Properties p;
    // Keys go in as snake_case and reach the algorithm as camelCase: max_num_iter 7 is expected
    // below as maxNumIter 7.
    p.setParam("max_num_iter", 7);
    p.setParam("label_compatibilites", std::string("0 1; 1 0"));
    ASSERT_TRUE(op->configure(p));

    auto reference = LabelTesting::set(PixelTypes::FLOAT, 2, 2, {1, 2, 3, 4});
    auto labels = labelsFor(reference.get());
    DataItem item;
    item.set("label", labels);
    // A decoy: this set is not the one attached to the labels, and the record below must show the
    // attached reference instead.
    item.set("image", LabelTesting::set(PixelTypes::FLOAT, 2, 2, {}));
    op->process(item);

    const auto& record = RecordingConvolutionalCRF::record();
    // Compares addresses, so the very same objects must arrive, labels first and reference second.
    EXPECT_EQ(record.data, (std::vector<Data*>{labels.get(), reference.get()}));
    EXPECT_EQ(record.configureCalls, 1);
    EXPECT_EQ(record.computeCalls, 1);
    EXPECT_EQ(record.takeOutputCalls, 1);
    // The field now holds a different set with equal values, while the set passed in stays as it
    // was.
    auto result = dynamic_cast<SISBasedElement&>(*item.get("label")).sis();
    EXPECT_NE(result, labels);
    EXPECT_EQ(LabelTesting::values(*result), LabelTesting::values(*labels));

    const Properties& sent = record.properties;
    // Types are checked next to the text because "5" alone would not tell an int parameter from a
    // string one.
    const int real = PropertiesDetail::Converter<double>::typeCode();
    const int integer = PropertiesDetail::Converter<int>::typeCode();
    const int text = PropertiesDetail::Converter<std::string>::typeCode();
    struct Entry
    {
        const char* name;
        int type;
        // Empty skips the text comparison. It is used for 0.15f and 0.001f, which have no exact
        // float form (0.15f is about 0.150000006) and are compared as numbers further down.
        std::string value;
    };
    const Entry expected[] = {
        {"adaptiveness", real, "0.5"},
        {"downsampling", integer, "2"},
        {"radius", integer, "5"},
        {"smoothWeight", real, ""},
        {"appearanceSigma", real, "0.25"},
        {"smoothnessSigma", real, "1"},
        {"maxNumIter", integer, "7"},
        {"convergenceThreshold", real, ""},
        {"labelCompatibilites", text, "0 1; 1 0"},
        {"negativeLabelScore", real, "-1"},
        {"positiveLabelScore", real, "1"},
    };
    // Together with the contains() checks in the loop, the equal count rules out additional
    // parameters.
    EXPECT_EQ(sent.numParams(), std::size(expected));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(sent.contains(e.name));
        EXPECT_EQ(sent.paramType(e.name), e.type);
        if (!e.value.empty())
        {
            EXPECT_EQ(sent.paramOr(e.name, std::string()), e.value);
        }
    }
    // Floats are widened to double.
    EXPECT_EQ(sent.paramOr("smoothWeight", 0.0), static_cast<double>(0.15f));
    EXPECT_EQ(sent.paramOr("convergenceThreshold", 0.0), static_cast<double>(0.001f));

    // An empty compatibility text is passed on as it is.
    p.setParam("label_compatibilites", std::string());
    ASSERT_TRUE(op->configure(p));
    op->processImages(labels);
    EXPECT_TRUE(record.properties.contains("labelCompatibilites"));
    // The fallback "x" separates a missing parameter from one that is present but empty.
    EXPECT_EQ(record.properties.paramOr("labelCompatibilites", std::string("x")), "");
}

TEST(ConvolutionalCRF, Failures)
{
    LogLevel level;
    ConvolutionalCRFOperation op;
    auto reference = LabelTesting::set(PixelTypes::FLOAT, 2, 2, {1, 2, 3, 4});
    auto labels = labelsFor(reference.get());
    const std::string prefix = "[ML.ConvolutionalCRFOperation] ";

    // Has to come before the guard below, since it needs the algorithm to be unavailable.
    EXPECT_EQ(errorOf(op, labels),
              prefix + "Could not create Convolutional CRF algorithm. SEG plugin is needed for Convolutional CRF");

    TestSupport::SegPluginGuard plugin;
    RecordingConvolutionalCRF::reset();
    auto bare = LabelTesting::set(PixelTypes::UBYTE, 2, 2, {});
    EXPECT_EQ(errorOf(op, bare), prefix + "No ReferenceImageDataComponent found");
    // A default-constructed component is found but refers to no image set, which moves the failure
    // on to the next message.
    bare->components().add(std::make_unique<ReferenceImageDataComponent>());
    EXPECT_EQ(errorOf(op, bare), prefix + "No valid reference in ReferenceImageDataComponent");

    RecordingConvolutionalCRF::nextStatus() = Algorithm::Error;
    EXPECT_EQ(errorOf(op, labels), prefix + "Convolutional CRF algorithm failed");
    // After a failed computation the output must not be fetched. The reset() that follows also
    // clears the forced status, so that the final call can succeed.
    EXPECT_EQ(RecordingConvolutionalCRF::record().takeOutputCalls, 0);
    RecordingConvolutionalCRF::reset();

    op.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf(op, labels), prefix + "Was forced to run on GPU but is not implemented for that yet.");
    auto empty = std::make_shared<SharedImageSet>();
    // The device is still ForceGPU here, yet an empty set comes back as the same pointer:
    // emptiness is handled before the device is refused.
    EXPECT_EQ(op.processImages(empty), empty);
    op.setComputingDevice(ComputingDevice::GPUIfOpenGl);
    EXPECT_NE(op.processImages(labels), nullptr);
}

/*
 * Checks how the modality operations write a modality code to an image set and, for the label
 * code, attach a component that names the label values. Most cases pass an in-memory set to
 * processImages, which changes it in place; one sends a whole data item through process to see
 * which elements are reached. A capture sink is opened before a run wherever warnings matter, so
 * that both the exact text and silence can be asserted. The last test registers the operation
 * family and then builds the operations by name through the factory.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/channels/SetLabelModalityOperation.h>
#include <RavelithML/operations/channels/SetModalityOperation.h>
#include <RavelithML/registration/Families.h>

#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

// Two unsigned byte frames of 3 x 2 pixels. With the default arguments the set passes both the
// pixel type and the channel test of the label path.
std::shared_ptr<SharedImageSet> bytes(int channels = 1, Data::Modality modality = Data::NA)
{
    auto set = TestImages::set(2, 3, 2, 1, channels, PixelTypes::UBYTE);
    set->setModality(modality);
    return set;
}

} // namespace

TEST(SetModality, LabelMapPathWithNamesAndGuards)
{
    SetModalityOperation op(Data::LABEL, {"liver", "lesion"});
    {
        Log::CaptureSink sink;
        LogLevel level;
        auto set = bytes();
        EXPECT_EQ(op.processImages(set), set);
        EXPECT_EQ(set->modality(), Data::LABEL);
        const auto* labels = set->components().get<LabelDataComponent>();
        ASSERT_TRUE(labels);
        // Two names give three configurations: value 0 is the background, and the given names
        // start at value 1.
        EXPECT_EQ(labels->labelConfigs().size(), 3u);
        const char* names[] = {"Background", "liver", "lesion"};
        for (int v = 0; v < 3; ++v)
        {
            // Apart from the name, a configuration has to equal the default one for its value.
            auto expected = LabelDataComponent::defaultLabelConfig(v);
            expected.name = names[v];
            EXPECT_EQ(labels->labelConfig(v), expected) << v;
        }
        EXPECT_TRUE(sink.entries().empty());
    }

    // One input with the modality it must end up with and the warning it must cause; an empty
    // warning means that nothing may be logged.
    struct Case
    {
        std::shared_ptr<SharedImageSet> set;
        Data::Modality after;
        std::string warning;
    };
    // Neither of these two sets holds unsigned bytes; they differ just in the modality they start
    // with.
    auto floats = TestImages::set(1, 3);
    auto floatLabels = TestImages::set(1, 3);
    floatLabels->setModality(Data::LABEL);
    // The first two sets are refused and stay at NA, while the third is converted although it had
    // another modality.
    const std::vector<Case> cases = {
        {floats, Data::NA, "Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set."},
        {bytes(3), Data::NA, "Won't set label map modality to multi-channel image."},
        {bytes(1, Data::CT), Data::LABEL,
         "Replacing input image modality '" + Data::modalityString(Data::CT) + "' with 'Label Map'."},
        // Already a label map: the pixel and channel tests are skipped.
        {floatLabels, Data::LABEL, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        SetModalityOperation fresh(Data::LABEL, {"a"});
        Log::CaptureSink sink;
        LogLevel level;
        fresh.processImages(c.set);
        EXPECT_EQ(c.set->modality(), c.after);
        // The names are attached exactly when the set ends up as a label map, so a refused set
        // gets no component, and the float set that was already a label map does get one.
        EXPECT_EQ(c.set->components().get<LabelDataComponent>() != nullptr, c.after == Data::LABEL);
        if (c.warning.empty())
        {
            EXPECT_TRUE(sink.entries().empty());
        }
        else
        {
            // Exactly one entry, although the byte sets have two frames: the warning is given per
            // set, not per frame.
            EXPECT_EQ(sink.count(c.warning, -1, "ML.SetModalityOperation"), 1u);
        }
    }
}

TEST(SetModality, OtherCodesAndDefaults)
{
    auto set = bytes(1, Data::CT);
    // The default code is NA, so running an unconfigured operation erases an existing modality.
    SetModalityOperation().processImages(set);
    EXPECT_EQ(set->modality(), Data::NA);

    auto named = bytes();
    // Label names count just for the label code; with MRI they are dropped and no component
    // appears.
    SetModalityOperation(Data::MRI, {"ignored"}).processImages(named);
    EXPECT_EQ(named->modality(), Data::MRI);
    EXPECT_FALSE(named->components().get<LabelDataComponent>());

    auto noNames = bytes();
    // Without names the modality is still set, but no component is created.
    SetLabelModalityOperation().processImages(noNames);
    EXPECT_EQ(noNames->modality(), Data::LABEL);
    EXPECT_FALSE(noNames->components().get<LabelDataComponent>());

    // The label variant keeps its warnings under its own name and may be given another code.
    SetLabelModalityOperation labels;
    EXPECT_EQ(labels.name(), "SetLabelModalityOperation");
    EXPECT_EQ(labels.processingPolicy(), Operation::OnlyLabels);
    {
        Log::CaptureSink sink;
        LogLevel level;
        labels.processImages(bytes(3));
        EXPECT_TRUE(sink.contains("Won't set label map modality", -1, "ML.SetLabelModalityOperation"));
    }
    Properties three;
    // The parameter is the numeric code, and 3 is MRI here. Configuring replaces the label code of
    // the variant, which then acts as a plain modality setter.
    three.setParam("modality", 3);
    ASSERT_TRUE(labels.configure(three));
    auto mri = bytes();
    labels.processImages(mri);
    EXPECT_EQ(mri->modality(), Data::MRI);

    // With the default policy, labels are processed too.
    DataItem item = sampleItem();
    SetModalityOperation(Data::CT).process(item);
    EXPECT_EQ(static_cast<SISBasedElement*>(item.get("label"))->sis()->modality(), Data::CT);
}

TEST(SetModality, ModalityTakesOnlyTheCodeAndBuilders)
{
    registerOperationFamily();
    // No configuration at all is accepted and leaves the parameters at their defaults.
    auto created = getCppOperationFactory()->create("SetModality", std::nullopt);
    auto* op = dynamic_cast<SetModalityOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_modality.value(), Data::NA);
    EXPECT_TRUE(op->p_labelNames.value().empty());
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);
    auto label = getCppOperationFactory()->create("SetLabelModality", std::nullopt);
    auto* labelOp = dynamic_cast<SetLabelModalityOperation*>(label.get());
    ASSERT_TRUE(labelOp);
    EXPECT_EQ(labelOp->p_modality.value(), Data::LABEL);
    EXPECT_TRUE(labelOp->p_labelNames.value().empty());

    Log::CaptureSink sink;
    LogLevel level;
    Properties word;
    // The name of a modality is not accepted in place of its code: creation returns null and two
    // errors are logged, one by the parameter itself without a category and one by the operation.
    word.setParam("modality", std::string("LABEL"));
    EXPECT_FALSE(getCppOperationFactory()->create("SetModality", word));
    bool enumError = false;
    // The rfind at position 0 is a prefix test, so the rest of the message is left open.
    for (const auto& entry : sink.entries())
        enumError = enumError || (entry.category.empty() && entry.level == Log::Error &&
                                  entry.text.rfind("Enum Parameter `modality` is stored as string", 0) == 0);
    EXPECT_TRUE(enumError);
    EXPECT_TRUE(sink.contains("Parameter 'modality' could not be parsed, please check the syntax", Log::Error,
                              "ML.SetModalityOperation"));
}

#include "TestImages.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/DatasetLicenseComponent.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

template <typename F>
std::string elementError(F&& f)
{
    try
    {
        f();
    }
    catch (const DataElementException& e)
    {
        return e.what();
    }
    return "no exception";
}

DataSourceComponent::DataSourceInfo source(const std::string& file)
{
    DataSourceComponent::DataSourceInfo info;
    info.filename = file;
    return info;
}

std::vector<std::string> sourceFiles(const SharedImageSet& images)
{
    std::vector<std::string> files;
    if (const auto* c = images.components().get<DataSourceComponent>())
        for (const auto& s : c->sources())
            files.push_back(s.filename);
    return files;
}

/// A component that is not a tag, to see that the tag keeps the others' order.
class OtherComponent : public DataComponent<OtherComponent>
{
public:
    std::string id() const override { return "OtherComponent"; }
};

const std::string imageMessage =
    "ImageElement cannot be constructed from 0-D images. For images with a 1x1x1 size, please use VectorElement "
    "instead.";
const std::string vectorMessage =
    "VectorElement can only be constructed from 0-D images (1x1x1, potentially with multiple channels).";

} // namespace

TEST(TargetTag, Component)
{
    TargetTag tag;
    EXPECT_EQ(tag.id(), "TargetTag");
    EXPECT_TRUE(tag.equals(OtherComponent()));
    Properties p;
    p.setParam("x", 1);
    tag.configuration(&p);
    EXPECT_EQ(p.numParams(), 1u);
    EXPECT_TRUE(tag.configure(&p));
    EXPECT_TRUE(tag.hasEmptyConfiguration());
    EXPECT_NE(dynamic_cast<TargetTag*>(tag.clone().get()), nullptr);
    EXPECT_TRUE(tag.assign(TargetTag()));
}

TEST(TargetTag, TaggingEmitsOncePerChange)
{
    ImageElement element(TestImages::set(1, 4, 4));
    ImageElement sharing(element.sis());
    element.components().add(std::make_unique<OtherComponent>());
    int signals = 0;
    element.components().signalChanged.connect([&] { ++signals; });

    element.untagAsTarget();
    EXPECT_EQ(signals, 0);
    element.tagAsTarget();
    EXPECT_EQ(signals, 1);
    element.tagAsTarget();
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(element.components().getAll<TargetTag>().size(), 1u);
    EXPECT_TRUE(element.isTarget());
    EXPECT_TRUE(sharing.isTarget());

    element.components().add(std::make_unique<DataSourceComponent>());
    signals = 0;
    element.untagAsTarget();
    EXPECT_EQ(signals, 1);
    EXPECT_FALSE(sharing.isTarget());
    ASSERT_EQ(element.components().size(), 2u);
    EXPECT_EQ(element.components().at(0)->id(), "OtherComponent");
    EXPECT_EQ(element.components().at(1)->id(), "DataSourceComponent");
}

TEST(ImageElement, FrameRulesAndDimension)
{
    struct Case
    {
        int width, height, slices, channels;
        std::string imageResult; ///< dimension, or the error text
        std::string vectorResult;
    };
    const std::vector<Case> cases = {
        {64, 64, 1, 1, "2", vectorMessage}, {64, 1, 1, 1, "1", vectorMessage}, {64, 64, 8, 1, "3", vectorMessage},
        {1, 1, 1, 4, imageMessage, "1"},    {1, 1, 1, 1, imageMessage, "1"},   {1, 2, 1, 1, "2", vectorMessage},
    };
    for (const auto& c : cases)
    {
        auto images = TestImages::set(3, c.width, c.height, c.slices, c.channels);
        std::string result = elementError([&] { ImageElement e(images); });
        if (result == "no exception")
            result = std::to_string(ImageElement(images).dimension());
        EXPECT_EQ(result, c.imageResult) << c.width << "x" << c.height << "x" << c.slices;
        std::string vector = elementError([&] { VectorElement e(images); });
        if (vector == "no exception")
            vector = std::to_string(VectorElement(images).dimension());
        EXPECT_EQ(vector, c.vectorResult) << c.width << "x" << c.height << "x" << c.slices;
    }

    ImageElement three(TestImages::set(3, 64, 64));
    EXPECT_EQ(three.batchSize(), 3u);
    EXPECT_EQ(three.type(), ElementType::Image);

    // empty sets pass both rules
    ImageElement emptyImage(TestImages::set(0, 1));
    EXPECT_EQ(emptyImage.batchSize(), 0u);
    EXPECT_EQ(emptyImage.dimension(), 0);
    VectorElement emptyVector(TestImages::set(0, 1));
    EXPECT_EQ(emptyVector.dimension(), 1);
    EXPECT_EQ(emptyVector.type(), ElementType::Vector);

    // a set mixing both kinds of frames is refused by both
    auto mixed = TestImages::set(1, 64, 64);
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 1, 1, 1, 1)));
    EXPECT_EQ(elementError([&] { ImageElement e(mixed); }), imageMessage);
    EXPECT_EQ(elementError([&] { VectorElement e(mixed); }), vectorMessage);
}

TEST(ImageElement, ContentRules)
{
    auto images = TestImages::set(2, 4, 4);
    ImageElement element(images);
    EXPECT_EQ(element.sis(), images);
    EXPECT_EQ(element.content(), images);
    EXPECT_EQ(elementError([] { ImageElement e(nullptr); }), "Input SharedImageSet must be valid.");
    EXPECT_EQ(elementError([&] { element.setSis(nullptr); }), "Input SharedImageSet must be valid.");
    EXPECT_EQ(elementError([&] { element.setContent(std::make_shared<Data>()); }),
              "Can only set content of type SharedImageSet");
    EXPECT_EQ(elementError([&] { element.setContent(nullptr); }), "Can only set content of type SharedImageSet");
    EXPECT_EQ(element.sis(), images);

    // the kind's frame rule is not applied to a new set
    auto single = TestImages::set(1, 1);
    element.setContent(single);
    EXPECT_EQ(element.sis(), single);
}

TEST(ImageElement, SplitCarriesPerFrameRecords)
{
    auto images = TestImages::set(3, 4, 4);
    images->components().add(std::make_unique<DataSourceComponent>(std::vector{source("a"), source("b"), source("c")}));
    DatasetLicenseComponent::DatasetInfo one, two, three;
    one.name = "one";
    two.name = "two";
    three.name = "three";
    images->components().add(std::make_unique<DatasetLicenseComponent>(std::vector{one, two, three}));
    images->setName("scan");
    ImageElement element(images);
    element.tagAsTarget();

    const auto pieces = element.split();
    ASSERT_EQ(pieces.size(), 3u);
    const std::vector<std::string> expected = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i)
    {
        auto* piece = dynamic_cast<ImageElement*>(pieces[i].get());
        ASSERT_NE(piece, nullptr);
        ASSERT_EQ(piece->batchSize(), 1u);
        EXPECT_EQ(piece->sis()->getShared(0), images->getShared(static_cast<int>(i))); // no pixel copy
        EXPECT_EQ(sourceFiles(*piece->sis()), std::vector<std::string>{expected[i]});
        const auto* datasets = piece->sis()->components().get<DatasetLicenseComponent>();
        ASSERT_NE(datasets, nullptr);
        ASSERT_EQ(datasets->infos().size(), 1u);
        EXPECT_TRUE(piece->isTarget());
        EXPECT_EQ(piece->sis()->name(), "scan");
    }
    EXPECT_EQ(pieces[1]->components().get<DatasetLicenseComponent>()->infos()[0].name, "two");
    // spent
    EXPECT_EQ(element.batchSize(), 0u);
    EXPECT_EQ(element.dimension(), 0);
    EXPECT_EQ(element.sis(), nullptr);
    EXPECT_EQ(element.content(), nullptr);
    EXPECT_EQ(images->size(), 3);

    // records of another length stay whole on every frame
    auto two2 = TestImages::set(3, 4, 4);
    two2->components().add(std::make_unique<DataSourceComponent>(std::vector{source("x"), source("y")}));
    const auto whole = ImageElement(two2).split();
    for (const auto& piece : whole)
        EXPECT_EQ(sourceFiles(*dynamic_cast<ImageElement&>(*piece).sis()), (std::vector<std::string>{"x", "y"}));

    ImageElement none(TestImages::set(0, 4));
    EXPECT_TRUE(none.split().empty());
    EXPECT_NE(none.sis(), nullptr);

    auto vectors = VectorElement(TestImages::set(2, 1, 1, 1, 3)).split();
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_NE(dynamic_cast<VectorElement*>(vectors[0].get()), nullptr);
}

TEST(ImageElement, StackTakesTheFirstSetAndConcatenatesRecords)
{
    std::vector<std::shared_ptr<ImageElement>> elements;
    for (int i = 0; i < 3; ++i)
    {
        auto images = TestImages::set(1, 4, 4);
        images->setName("frame" + std::to_string(i));
        images->components().add(std::make_unique<DataSourceComponent>(std::vector{source("s" + std::to_string(i))}));
        elements.push_back(std::make_shared<ImageElement>(images));
    }
    elements[0]->tagAsTarget();
    elements[1]->components().add(std::make_unique<OtherComponent>());

    const auto stacked = ImageElement::stack(elements);
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->batchSize(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stacked->sis()->getShared(i), elements[i]->sis()->getShared(0));
    EXPECT_EQ(sourceFiles(*stacked->sis()), (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(stacked->sis()->name(), "frame0");
    EXPECT_TRUE(stacked->isTarget());
    EXPECT_EQ(stacked->components().get<OtherComponent>(), nullptr);
    EXPECT_EQ(elements[1]->batchSize(), 1u);

    // without any source the result still carries an empty source record
    const auto plain = ImageElement::stack({std::make_shared<ImageElement>(TestImages::set(1, 4, 4)),
                                            std::make_shared<ImageElement>(TestImages::set(2, 4, 4))});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->batchSize(), 3u);
    ASSERT_NE(plain->components().get<DataSourceComponent>(), nullptr);
    EXPECT_TRUE(plain->components().get<DataSourceComponent>()->sources().empty());

    EXPECT_EQ(elementError([] { ImageElement::stack({}); }), "Input SharedImageSet must be valid.");
    EXPECT_EQ(elementError([] { VectorElement::stack({}); }), "Input SharedImageSet must be valid.");

    // an element without content is refused with an error instead of being read
    Log::CaptureSink sink;
    auto spent = std::make_shared<ImageElement>(TestImages::set(2, 4, 4));
    spent->split();
    EXPECT_EQ(ImageElement::stack({elements[0], spent}), nullptr);
    EXPECT_TRUE(sink.contains("Cannot stack elements without content", Log::Error, "ML.DataElement"));

    const auto vectors = VectorElement::stack({std::make_shared<VectorElement>(TestImages::set(1, 1, 1, 1, 2)),
                                               std::make_shared<VectorElement>(TestImages::set(1, 1, 1, 1, 2))});
    ASSERT_NE(vectors, nullptr);
    EXPECT_EQ(vectors->batchSize(), 2u);
}

TEST(ImageElement, SplitAndStackKeepEachFrameTimestamp)
{
    // A recorded sequence: frames taken apart (a split loader) and put together again (a batch) keep their times.
    auto images = TestImages::set(3, 4, 4);
    for (int i = 0; i < 3; ++i)
        images->setTimestamp(i, 0.5 + i);
    ImageElement element(images);
    const auto pieces = element.split();
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<std::shared_ptr<ImageElement>> frames;
    for (size_t i = 0; i < 3; ++i)
    {
        frames.push_back(std::dynamic_pointer_cast<ImageElement>(pieces[i]));
        ASSERT_NE(frames.back(), nullptr);
        EXPECT_TRUE(frames.back()->sis()->hasTimestamps()) << "frame " << i;
        EXPECT_EQ(frames.back()->sis()->timestamp(0), 0.5 + static_cast<double>(i));
    }

    // Stacked in another order, beside a set without timestamps, every timed frame keeps its own.
    const auto untimed = std::make_shared<ImageElement>(TestImages::set(1, 4, 4));
    const auto stacked = ImageElement::stack({frames[2], untimed, frames[0], frames[1]});
    ASSERT_NE(stacked, nullptr);
    ASSERT_EQ(stacked->batchSize(), 4u);
    EXPECT_EQ(stacked->sis()->timestamp(0), 2.5);
    EXPECT_EQ(stacked->sis()->timestamp(1), 0.0);
    EXPECT_EQ(stacked->sis()->timestamp(2), 0.5);
    EXPECT_EQ(stacked->sis()->timestamp(3), 1.5);

    // Sets without timestamps gain none.
    const auto plain = ImageElement::stack({untimed, std::make_shared<ImageElement>(TestImages::set(2, 4, 4))});
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->sis()->hasTimestamps());
    for (const auto& piece : ImageElement(TestImages::set(2, 4, 4)).split())
        EXPECT_FALSE(dynamic_cast<ImageElement&>(*piece).sis()->hasTimestamps());
}

TEST(ImageElement, CloneModes)
{
    auto images = TestImages::set(2, 4, 4);
    ImageElement element(images);
    element.tagAsTarget();

    const auto deep = element.clone(DataElement::DeepCopy);
    const auto shallow = element.clone(DataElement::ShallowCopy);
    const auto empty = element.clone(DataElement::EmptyCopy);
    const auto emptyImages = element.clone(DataElement::EmptyImagesCopy);
    auto sisOf = [](const std::unique_ptr<DataElement>& e) { return dynamic_cast<ImageElement&>(*e).sis(); };

    EXPECT_EQ(sisOf(deep)->size(), 2);
    EXPECT_NE(sisOf(deep)->getShared(0), images->getShared(0));
    EXPECT_EQ(sisOf(shallow)->getShared(1), images->getShared(1));
    EXPECT_NE(sisOf(shallow), images);
    EXPECT_EQ(empty->batchSize(), 0u);
    EXPECT_EQ(emptyImages->batchSize(), 0u);
    for (const auto* clone : {&deep, &shallow, &empty, &emptyImages})
        EXPECT_TRUE((*clone)->isTarget());

    Log::CaptureSink sink;
    EXPECT_EQ(elementError([&] { element.clone(static_cast<DataElement::CloneOptions>(4)); }),
              "Input SharedImageSet must be valid.");
    EXPECT_TRUE(sink.contains("Unhandled Clone Option", Log::Error, ""));
    EXPECT_EQ(element.cloneToSIS(static_cast<DataElement::CloneOptions>(-1)), nullptr);

    const auto vector = VectorElement(TestImages::set(1, 1, 1, 1, 3)).clone(DataElement::ShallowCopy);
    EXPECT_EQ(vector->type(), ElementType::Vector);
}

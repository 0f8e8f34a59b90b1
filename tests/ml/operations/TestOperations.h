#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/data/TestImages.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace OperationTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

/// The float value at element i of frame f.
inline float valueAt(const SharedImageSet& set, int frame, size_t i)
{
    return static_cast<const float*>(set.mem(frame)->data())[i];
}

/// Adds a constant to every float pixel in place and keeps a log of the per-kind calls.
class AddOperation : public Operation
{
public:
    explicit AddOperation(float value = 1.f, std::string name = "AddOperation")
        : Operation(std::move(name), EverythingButLabels)
        , m_value(value)
    {
    }

    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        calls.push_back("images");
        if (inputIsEmptyOrNull(images.get()))
            return images;
        for (int f = 0; f < images->size(); ++f)
        {
            MemImage* mem = images->mem(f);
            float* values = static_cast<float*>(mem->data());
            for (size_t i = 0; i < mem->descriptor().numElements(); ++i)
                values[i] += m_value;
            images->get(f)->setDirtyMem();
        }
        return images;
    }
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override
    {
        calls.push_back("vectors");
        return Operation::processVectors(vectors);
    }
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override
    {
        calls.push_back("points");
        for (auto& frame : points->keypoints)
            for (auto& channel : frame)
                for (auto& p : channel)
                    p.x() += m_value;
        return points;
    }

    mutable std::vector<std::string> calls;

private:
    float m_value;
};

/// Returns a new image set without data components in place of its input.
class ReplaceOperation : public Operation
{
public:
    ReplaceOperation() : Operation("ReplaceOperation", EverythingButLabels) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        auto fresh = std::make_shared<SharedImageSet>();
        for (int f = 0; f < images->size(); ++f)
            fresh->add(images->mem(f)->clone());
        return fresh;
    }
};

class ThrowingOperation : public Operation
{
public:
    explicit ThrowingOperation(std::string name = "ThrowingOperation") : Operation(std::move(name), Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet>) const override
    {
        throw std::runtime_error("x");
    }
};

/// Undone by "Undo" with the same "amount".
class TestInvertible : public InvertibleOperation
{
public:
    explicit TestInvertible(int amount = 1)
        : InvertibleOperation("TestInvertible", EverythingButLabels)
        , m_amount(amount)
    {
    }
    void setAmount(int amount) { m_amount = amount; }

protected:
    Specs getInverseSpecsImpl() const override
    {
        Properties p;
        p.setParam("amount", m_amount);
        return Specs("Undo", p, Phase::Training);
    }

private:
    int m_amount;
};

struct LogLevel
{
    int saved = Log::g_globalLevel.load();
    LogLevel() { Log::g_globalLevel = 0; }
    ~LogLevel() { Log::g_globalLevel = saved; }
};

/// The message of the operation error that processing the item raises, or "" when there is none.
inline std::string processError(Operation& op, DataItem& item)
{
    try
    {
        op.process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

/// An item with a 2-frame float image "image", a tagged label "label" and a keypoint set "points".
inline DataItem sampleItem()
{
    DataItem item;
    item.set("image", TestImages::set(2, 4, 3));
    auto label = TestImages::set(2, 4, 3);
    item.set("label", label);
    item.get("label")->tagAsTarget();
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}, {{Eigen::Vector3d(4, 5, 6)}}}));
    return item;
}

} // namespace OperationTesting

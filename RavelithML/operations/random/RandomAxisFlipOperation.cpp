#include <RavelithML/operations/random/RandomAxisFlipOperation.h>

#include <Ravelith/Core/String.h>

#include <memory>
#include <utility>

namespace Ravelith::ML {

namespace {

bool allAxisWords(const std::vector<std::string>& axes)
{
    for (const auto& axis : axes)
    {
        const std::string lower = String::toLowerCopy(axis);
        if (lower != "x" && lower != "y" && lower != "z")
            return false;
    }
    return true;
}

} // namespace

RandomAxisFlipOperation::RandomAxisFlipOperation(std::vector<std::string> axes, double probability)
    : RandomOperation<AxisFlipOperation>("RandomAxisFlipOperation", std::make_unique<AxisFlipOperation>(axes),
                                         probability)
    , p_axes("axes", {}, this, ParamRequired::Yes, "flip_axes")
{
    p_axes.setValue(axes);
    setRandomizedParameters({&m_operation->p_axes});
}

RandomAxisFlipOperation::~RandomAxisFlipOperation() = default;

bool RandomAxisFlipOperation::configure(const Properties& properties)
{
    if (!RandomOperation<AxisFlipOperation>::configure(properties))
        return false;
    return allAxisWords(p_axes.value());
}

void RandomAxisFlipOperation::randomizeOperation(const DataElement* /*element*/)
{
    auto& generator = randomGenerator();
    std::vector<std::string> taken;
    for (const auto& axis : p_axes.value())
        if (generator.getUniformInteger<int>(0, 1) == 0)
            taken.push_back(axis);
    m_operation->p_axes.setValue(taken);
}

} // namespace Ravelith::ML

/*
 * Makes sure an operation works on float images, converting the set only when some image is not
 * float. A caller may supply its own conversion, which ConvertingMakeFloat tries for each image
 * before falling back to the plain one.
 */
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

namespace Ravelith::ML {

// True for an empty set, which implicitMakeFloat therefore returns without a warning.
bool allImagesFloat(const SharedImageSet& set)
{
    for (int i = 0; i < set.size(); ++i)
        if (set.get(i)->descriptor().pixelType() != PixelTypes::FLOAT)
            return false;
    return true;
}

namespace {

/// MakeFloatOperation with its images made by a given conversion where that makes them.
class ConvertingMakeFloat : public MakeFloatOperation
{
public:
    explicit ConvertingMakeFloat(const FloatConversion& convert) : m_convert(convert) {}

protected:
    std::unique_ptr<TypedImage<float>> convert(int index, const MemImage& from) const override
    {
        if (m_convert)
            if (std::unique_ptr<TypedImage<float>> made = m_convert(index, from))
                return made;
        return MakeFloatOperation::convert(index, from);
    }

private:
    // Held by reference, so the conversion must outlive this object; implicitMakeFloat uses the
    // object only within its own call.
    const FloatConversion& m_convert;
};

} // namespace

std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set)
{
    return implicitMakeFloat(operation, std::move(set), FloatConversion());
}

std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set,
                                                  const FloatConversion& convert)
{
    // The set is dereferenced here without a test, so callers must pass a non-null one.
    if (allImagesFloat(*set))
        return set;
    operation.warnOperationUnexpectedBehaviour("Input was not float - adding an implicit MakeFloatOperation.");
    ConvertingMakeFloat makeFloat(convert);
    return makeFloat.process(std::move(set));
}

} // namespace Ravelith::ML

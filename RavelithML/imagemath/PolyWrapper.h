#pragma once

#include <functional>

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/ChannelSwizzleViewTpl.h>
#include <RavelithML/imagemath/ExprBase.h>
#include <RavelithML/imagemath/Scalar.h>

#include <memory>
#include <type_traits>

namespace Ravelith::ImageMath::internal {

template <typename E>
inline constexpr bool isBroadcastScalar = false;
template <typename T>
inline constexpr bool isBroadcastScalar<BroadcastChannelsTpl<Scalar<T>>> = true;

/// A typed expression as a leaf of a runtime tree. It holds its own copy of the expression and adds one
/// virtual call per operation: evaluation runs the compiled kernels of the expression, and its GLSL is the
/// expression's. The kinds in use: a number broadcast to N channels (BroadcastChannelsTpl<Scalar<float>>,
/// <Scalar<double>>), an image set read as float values (Array<SharedImageSet, float, false>) and one image of
/// it (Array<SharedImage, float, false>). On the CPU image leaves read their images in their own pixel type.
template <typename E>
class PolyWrapper : public ExprBase, public ExprInterface, public GlExprInterface
{
public:
    explicit PolyWrapper(const E& expr) : m_expr(expr) {}

    const E& expr() const { return m_expr; }

    std::unique_ptr<ExprBase> clone() const override { return std::make_unique<PolyWrapper>(m_expr); }
    /// Nothing of a wrapped kind is a placeholder: no node for an image, an unchanged copy for a set.
    std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImage&) const override { return nullptr; }
    std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImageSet&) const override { return clone(); }
    std::unique_ptr<ExprBase> convertToSharedImgExpr(std::uint64_t index) const override
    {
        auto perImage = m_expr.convertToSharedImgExpr(static_cast<std::size_t>(index));
        return std::make_unique<PolyWrapper<decltype(perImage)>>(perImage);
    }
    int exprType() const override { return static_cast<int>(E::level); }
    void evalImpl(const RuntimeImageDst& dst) const override;
    void evalImpl(const RuntimeSetDst& dst) const override;
    std::optional<double> constantValue() const override
    {
        if constexpr (isBroadcastScalar<E>)
            return static_cast<double>(m_expr.operandExpr().value());
        else
            return std::nullopt;
    }

    // GPU face: the wrapped expression's.
    std::string evalString(bool assignNames) const override
    {
        nameIfAsked(assignNames);
        return m_expr.evalString(false);
    }
    void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const override
    {
        m_expr.tagAndAssignNames(map, counters, prefix);
    }
    void getUniformDefinitionList(std::string& out, const std::vector<int>& list,
                                  const std::string& prefix) const override
    {
        m_expr.getUniformDefinitionList(out, list, prefix);
    }
    void getVariableDefinitionList(std::string& out, const std::vector<int>& list,
                                   const std::string& prefix) const override
    {
        m_expr.getVariableDefinitionList(out, list, prefix);
    }
    std::int32_t setArguments(GL::Program& program, const std::vector<int>& list,
                              const std::string& prefix) const override
    {
        return m_expr.setArguments(program, list, prefix);
    }
    std::vector<GlExprInterface*> children() override { return {&m_expr}; }
    std::vector<const GlExprInterface*> children() const override { return {&m_expr}; }

    // Descriptor face: the wrapped expression's.
    int numImgs() const override { return m_expr.numImgs(); }
    ImageDescriptor imgDesc() const override { return m_expr.imgDesc(); }
    DeviceStrategy deviceStrategy() const override { return m_expr.deviceStrategy(); }

private:
    E m_expr;
};

/// The wrapped kinds of the image-math operation.
using FloatBroadcast = BroadcastChannelsTpl<Scalar<float>>;
using DoubleBroadcast = BroadcastChannelsTpl<Scalar<double>>;
using FloatSetLeaf = Array<SharedImageSet, float, false>;
using FloatImageLeaf = Array<SharedImage, float, false>;

/// Runs a kernel that writes real values as floats into the destination image: in place when the destination
/// holds floats, else into a float temporary whose values are then stored by the destination's own type.
/// Nothing runs when the destination has no memory copy.
void writeThroughFloatImage(const RuntimeImageDst& dst, const std::function<void(const FloatImageLeaf&)>& run);

} // namespace Ravelith::ImageMath::internal

// The wrapped kinds and their kernels are compiled once, in PolyWrapper.cpp.
namespace Ravelith::ImageMath::internal {
using RuntimeImageSource = Array<SharedImage, void, false>;
using RuntimeSetSource = Array<SharedImageSet, void, false>;
} // namespace Ravelith::ImageMath::internal
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                     Ravelith::ImageMath::internal::FloatBroadcast);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                     Ravelith::ImageMath::internal::DoubleBroadcast);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                     Ravelith::ImageMath::internal::RuntimeImageSource);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst, Ravelith::ImageMath::internal::FloatBroadcast);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst,
                                     Ravelith::ImageMath::internal::DoubleBroadcast);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst,
                                     Ravelith::ImageMath::internal::RuntimeSetSource);
extern template class Ravelith::ImageMath::internal::PolyWrapper<Ravelith::ImageMath::internal::FloatBroadcast>;
extern template class Ravelith::ImageMath::internal::PolyWrapper<Ravelith::ImageMath::internal::DoubleBroadcast>;
extern template class Ravelith::ImageMath::internal::PolyWrapper<Ravelith::ImageMath::internal::FloatSetLeaf>;
extern template class Ravelith::ImageMath::internal::PolyWrapper<Ravelith::ImageMath::internal::FloatImageLeaf>;

#pragma once

#include <RavelithML/imagemath/BinaryOpTpl.h>
#include <RavelithML/imagemath/CastWrapperTpl.h>
#include <RavelithML/imagemath/ChannelReductionTpl.h>
#include <RavelithML/imagemath/ChannelSwizzleViewTpl.h>
#include <RavelithML/imagemath/CombineChannelsTpl.h>
#include <RavelithML/imagemath/Scalar.h>
#include <RavelithML/imagemath/SelectTpl.h>
#include <RavelithML/imagemath/UnaryOpTpl.h>

#include <vector>

/// Free builders of expression trees. Operands are expressions or arithmetic values (made into a Scalar of
/// their own type); at least one operand of a binary builder is an expression.
namespace Ravelith::ImageMath {

template <typename A, typename B>
concept BinaryOperands = Operand<A> && Operand<B> &&(Expression<A> || Expression<B>);

/// op(a, b) with any binary functor.
template <typename Op, typename A, typename B>
    requires BinaryOperands<A, B>
auto binaryOp(const A& a, const B& b, const Op& op = Op{})
{
    auto ea = internal::toExpr(a);
    auto eb = internal::toExpr(b);
    return internal::BinaryOpTpl<Op, decltype(ea), decltype(eb)>(ea, eb, op);
}

/// op(e) with any unary functor.
template <typename Op, typename E>
    requires Expression<E>
auto unaryOp(const E& e, const Op& op = Op{})
{
    return internal::UnaryOpTpl<Op, E>(e.derived(), op);
}

// Arithmetic and comparison operators.
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator+(const A& a, const B& b)
{
    return binaryOp<ImgOps::add>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator-(const A& a, const B& b)
{
    return binaryOp<ImgOps::minus>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator*(const A& a, const B& b)
{
    return binaryOp<ImgOps::mult>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator/(const A& a, const B& b)
{
    return binaryOp<ImgOps::divide>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator>(const A& a, const B& b)
{
    return binaryOp<ImgOps::greater>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator<(const A& a, const B& b)
{
    return binaryOp<ImgOps::less>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator>=(const A& a, const B& b)
{
    return binaryOp<ImgOps::greaterEqual>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto operator&&(const A& a, const B& b)
{
    return binaryOp<ImgOps::binaryAnd>(a, b);
}

/// e minus one value per channel.
template <typename E>
    requires Expression<E>
auto operator-(const E& e, const std::vector<double>& perChannel)
{
    using V = ChannelWiseScalar<double, -1>;
    return internal::BinaryOpTpl<ImgOps::minus, E, V>(
        e.derived(), V(Eigen::Map<const Eigen::VectorXd>(perChannel.data(), Eigen::Index(perChannel.size()))));
}

template <typename E>
    requires Expression<E>
auto operator-(const E& e)
{
    return unaryOp<ImgOps::unaryMinus>(e);
}

// Named binary builders.
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto divideIfNotZero(const A& a, const B& b)
{
    return binaryOp<ImgOps::divideIfNotZero>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto min(const A& a, const B& b)
{
    return binaryOp<ImgOps::min>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto max(const A& a, const B& b)
{
    return binaryOp<ImgOps::max>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto equal(const A& a, const B& b)
{
    return binaryOp<ImgOps::equal>(a, b);
}
template <typename A, typename B>
    requires BinaryOperands<A, B>
auto notEqual(const A& a, const B& b)
{
    return binaryOp<ImgOps::notEqual>(a, b);
}

// Unary builders.
template <typename E>
    requires Expression<E>
auto abs(const E& e)
{
    return unaryOp<ImgOps::abs>(e);
}
template <typename E>
    requires Expression<E>
auto exp(const E& e)
{
    return unaryOp<ImgOps::exp>(e);
}
template <typename E>
    requires Expression<E>
auto pow2(const E& e)
{
    return unaryOp<ImgOps::pow2>(e);
}
/// f(value) per element (f takes a double), with glsl(operandText) as its GLSL text.
template <typename E, typename F, typename G>
    requires Expression<E>
auto unaryFunction(const E& e, F f, G glsl)
{
    return unaryOp(e, ImgOps::unaryLambdaWrapper<F, G>(std::move(f), std::move(glsl)));
}

/// e converted to T (floating values truncate toward zero).
template <typename T, typename E>
    requires Expression<E>
auto cast(const E& e)
{
    return internal::CastWrapperTpl<E, T>(e.derived());
}

/// a where the condition is not 0, else b.
template <typename C, typename A, typename B>
    requires Expression<C> && Operand<A> && Operand<B>
auto select(const C& condition, const A& a, const B& b)
{
    return condition.select(a, b);
}

/// The operands stacked as channels, in order.
template <typename... E>
    requires(sizeof...(E) >= 2 && (Operand<E> && ...))
auto combineChannels(const E&... operands)
{
    return [](auto... ops) {
        return internal::CombineChannelsTpl<decltype(ops)...>(ops...);
    }(internal::toExpr(operands)...);
}

/// The sum of the channels of each pixel.
template <typename E>
    requires Expression<E>
auto channelSum(const E& e)
{
    return internal::ChannelReductionTpl<ImgOps::add, E>(e.derived());
}

/// The Euclidean norm of the channels of each pixel.
template <typename E>
    requires Expression<E>
auto channelLength(const E& e)
{
    return internal::ChannelReductionTpl<ImgOps::length, E>(e.derived());
}

} // namespace Ravelith::ImageMath

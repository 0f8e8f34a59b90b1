#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>

namespace Ravelith::Random {

/// PCG XSL-RR 128/64: 128-bit linear congruential state, 64-bit output by xor-shift-low and a random rotation.
/// A standard uniform random bit generator.
class Pcg64Engine
{
public:
    using result_type = uint64_t;

    Pcg64Engine() { seed(0xcafef00dd15ea5e5ULL); }
    explicit Pcg64Engine(uint64_t seedValue) { seed(seedValue); }
    Pcg64Engine(uint64_t seedValue, uint64_t stream) { seed(seedValue, stream); }

    void seed(uint64_t seedValue, uint64_t stream = 0x5851f42d4c957f2dULL);

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

    result_type operator()();
    /// Advances the state by n steps.
    void discard(unsigned long long n);

    bool operator==(const Pcg64Engine& other) const { return m_state == other.m_state && m_inc == other.m_inc; }

private:
    unsigned __int128 m_state = 0;
    unsigned __int128 m_inc = 1;
};

/// Random draws over a PCG-64 engine. Copies carry their own state.
class Generator
{
public:
    Generator() = default;
    explicit Generator(uint64_t seedValue) : m_engine(seedValue) {}

    void reseed(uint64_t seedValue) { m_engine.seed(seedValue); }
    Pcg64Engine& engine() { return m_engine; }

    /// A raw 64-bit draw.
    uint64_t getRaw() { return m_engine(); }

    /// Uniform in [lo, hi): the upper bound is excluded unless lo == hi.
    template <typename T>
    T getUniformReal(T lo, T hi)
    {
        static_assert(std::is_floating_point_v<T>);
        return std::uniform_real_distribution<T>(lo, hi)(m_engine);
    }

    /// Uniform in [lo, hi], both ends included.
    template <typename T>
    T getUniformInteger(T lo, T hi)
    {
        static_assert(std::is_integral_v<T>);
        if constexpr (sizeof(T) == 1)
            return static_cast<T>(std::uniform_int_distribution<int>(lo, hi)(m_engine));
        else
            return std::uniform_int_distribution<T>(lo, hi)(m_engine);
    }

    template <typename T>
    T getNormal(T mean, T stddev)
    {
        static_assert(std::is_floating_point_v<T>);
        return std::normal_distribution<T>(mean, stddev)(m_engine);
    }

    /// Beta(alpha, beta) drawn as X / (X + Y) with X ~ Gamma(alpha), Y ~ Gamma(beta).
    template <typename T>
    T getBeta(T alpha, T beta)
    {
        static_assert(std::is_floating_point_v<T>);
        const T x = std::gamma_distribution<T>(alpha, T(1))(m_engine);
        const T y = std::gamma_distribution<T>(beta, T(1))(m_engine);
        const T sum = x + y;
        return sum > T(0) ? x / sum : T(0);
    }

    bool getBernoulli(double p) { return std::bernoulli_distribution(p)(m_engine); }

private:
    Pcg64Engine m_engine;
};

/// A process-wide generator (not thread-safe; for single-threaded callers).
Generator& globalGenerator();

} // namespace Ravelith::Random

/*
 * A 128-bit linear congruential generator that yields 64 bits per step and can be advanced by any
 * count without stepping through it.
 */
#include <Ravelith/Core/Random.h>

namespace Ravelith::Random {

namespace {
constexpr unsigned __int128 multiplier()
{
    return (static_cast<unsigned __int128>(2549297995355413924ULL) << 64) + 4865540595714422341ULL;
}
} // namespace

void Pcg64Engine::seed(uint64_t seedValue, uint64_t stream)
{
    m_state = 0;
    // The low bit keeps the increment odd, which the full period requires.
    m_inc = (static_cast<unsigned __int128>(stream) << 1) | 1u;
    (*this)();
    m_state += seedValue;
    (*this)();
}

Pcg64Engine::result_type Pcg64Engine::operator()()
{
    // Step first, then output from the new state (the 128-bit variant's convention).
    m_state = m_state * multiplier() + m_inc;
    const uint64_t xored = static_cast<uint64_t>(m_state >> 64) ^ static_cast<uint64_t>(m_state);
    const unsigned rot = static_cast<unsigned>(m_state >> 122);
    // Rotates right; the mask makes a rotation of 0 shift by 0 instead of 64.
    return (xored >> rot) | (xored << ((-rot) & 63u));
}

void Pcg64Engine::discard(unsigned long long n)
{
    // Jump ahead in O(log n) with the LCG's closed form.
    unsigned __int128 accMult = 1, accPlus = 0, curMult = multiplier(), curPlus = m_inc;
    while (n > 0)
    {
        // For n = 5 the jumps of 1 and 4 steps are combined.
        if (n & 1u)
        {
            accMult *= curMult;
            accPlus = accPlus * curMult + curPlus;
        }
        curPlus = (curMult + 1) * curPlus;
        curMult *= curMult;
        n >>= 1;
    }
    m_state = accMult * m_state + accPlus;
}

Generator& globalGenerator()
{
    // Never deleted, so it outlives static destruction.
    static auto* generator = new Generator();
    return *generator;
}

} // namespace Ravelith::Random

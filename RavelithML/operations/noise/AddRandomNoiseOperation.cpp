/*
 * Adds random noise to a whole set or hands the set back unchanged, decided by one draw against
 * the probability. processImages makes that draw, then sends the set to addGammaNoise, which
 * rewrites float values in place, or to addHostNoise, which returns a new set from the platform's
 * algorithm. Vectors take the same path. The distribution word is parsed in the constructor and in
 * configure and kept in m_distribution, which the processing reads instead of p_type. The random
 * numbers and the host algorithm's seed come from randomGenerator(), so the order of draws affects
 * the result.
 */
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>

#include <Ravelith/Algorithm/AddNoiseAlgorithm.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

namespace Ravelith::ML {

namespace {

// Read in both directions, word to value and value to word. The words must be lower case, because
// stringToNoiseDistribution lowers its input before comparing.
constexpr std::array<std::pair<const char*, NoiseDistribution>, 4> kDistributions = {{
    {"uniform", NoiseDistribution::Uniform},
    {"gaussian", NoiseDistribution::Gaussian},
    {"gamma", NoiseDistribution::Gamma},
    {"shot", NoiseDistribution::Shot},
}};

std::string distributionWord(NoiseDistribution distribution)
{
    for (const auto& [word, value] : kDistributions)
        if (value == distribution)
            return word;
    return {};
}

/// The host algorithm's noise type of a distribution it produces.
int hostNoiseType(NoiseDistribution distribution)
{
    // Gamma would fall into the default and become Gaussian; processImages sends it to
    // addGammaNoise before this function is reached.
    switch (distribution)
    {
        case NoiseDistribution::Uniform: return AddNoiseAlgorithm::Uniform;
        case NoiseDistribution::Shot: return AddNoiseAlgorithm::Shot;
        default: return AddNoiseAlgorithm::Gaussian;
    }
}

} // namespace

NoiseDistribution stringToNoiseDistribution(const std::string& word)
{
    const std::string lower = String::toLowerCopy(word);
    for (const auto& [text, value] : kDistributions)
        if (lower == text)
            return value;
    // Reports the word as it was given, not its lower-case copy.
    throw OperationException("Invalid noise distribution: " + word);
}

// Defined here because the header only forward-declares AddNoiseAlgorithm, and the delete needs
// the complete type to run its destructor.
void AddRandomNoiseOperation::AddNoiseAlgorithmDeleter::operator()(AddNoiseAlgorithm* algorithm) const
{
    delete algorithm;
}

// An unknown word makes the constructor throw. Setting p_type later does not change the
// distribution in use until configure runs.
AddRandomNoiseOperation::AddRandomNoiseOperation(const std::string& type, double intensity, double probability)
    : Operation("AddRandomNoiseOperation", EverythingButLabels)
    , p_type("type", std::string("uniform"), this, ParamRequired::Yes)
    , p_intensity("intensity", 0.0, this, ParamRequired::Yes, "random_range")
    , p_probability("probability", 1.0, this)
{
    p_intensity.setFiniteOnly();
    p_probability.setFiniteOnly();
    p_intensity.setValue(intensity);
    p_probability.setValue(probability);
    p_type.setValue(type);
    m_distribution = stringToNoiseDistribution(type);
}

AddRandomNoiseOperation::~AddRandomNoiseOperation() = default;

bool AddRandomNoiseOperation::configure(const Properties& properties)
{
    const bool result = Operation::configure(properties);
    if (!result)
        return false;
    try
    {
        // Needs the base configuration to have filled p_type first. If the word is unknown, the
        // throw comes before the assignment and m_distribution keeps its earlier value.
        m_distribution = stringToNoiseDistribution(p_type.value());
    }
    catch (...)
    {
        std::vector<std::string> words;
        for (const auto& [word, distribution] : kDistributions)
            words.emplace_back(word);
        valueRefused(wordOutsideChoiceMessage(p_type.name(), words, p_type.value()));
        return false;
    }
    return result;
}

Properties AddRandomNoiseOperation::configuration() const
{
    Properties properties = Operation::configuration();
    // Writes the word from the table, so a type given as "GAUSSIAN" comes back as "gaussian".
    properties.setParam("type", distributionWord(m_distribution));
    return properties;
}

std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (!input)
        return input;
    // Drawn before the intensity is checked, so a set that gets no noise still advances the
    // generator, while a null set does not. With probability 0.3, a draw of 0.25 adds noise and
    // 0.45 returns the input.
    const double u = static_cast<double>(randomGenerator().getUniformReal<float>(0.f, 1.f));
    const double intensity = p_intensity.value();
    // A NaN probability does not stop the noise; an intensity that is not a finite number above 0 adds none
    // (the gamma distribution and the host algorithm are undefined for it).
    if (u > p_probability.value() || !(std::isfinite(intensity) && intensity > 0))
        return input;
    if (m_distribution == NoiseDistribution::Gamma)
    {
        addGammaNoise(*input);
        return input;
    }
    return addHostNoise(*input);
}

std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

void AddRandomNoiseOperation::addGammaNoise(SharedImageSet& set) const
{
    requireCpu(" was forced to run on GPU but gamma noise is not implemented for that yet.");
    const double intensity = p_intensity.value();
    Random::Pcg64Engine& engine = randomGenerator().engine();
    // One value after the other on this thread: the order of the draws is the order of the values.
    for (int i = 0; i < set.size(); ++i)
    {
        auto* image = TypedImage<float>::cast(set.mem(i));
        if (!image)
            throwOperationError("Input image is not float");
        const ImageDescriptor& d = image->descriptor();
        const double shift = d.shift();
        const double scale = d.scale();
        // The first factor is widened so that the whole product is computed in 64 bits; 2048 *
        // 2048 * 1024 values would already overflow a 32-bit int.
        const std::int64_t n = std::int64_t(d.width()) * d.height() * d.slices() * d.channels();
        float* values = image->pointer();
        for (std::int64_t k = 0; k < n; ++k)
        {
            // Removes the storage scale and shift so that the sample is added in real units; the
            // write below applies them again. With scale 2 and shift 10, a stored 30 is 5; a
            // sample of 1.5 gives (6.5 + 10) * 2 = 33.
            const double x = double(values[k]) / scale - shift;
            // A fresh distribution per value: nothing it keeps passes on to the next value.
            const double s = std::gamma_distribution<double>(intensity, intensity)(engine);
            values[k] = static_cast<float>(((s + x) + shift) * scale);
        }
        set.get(i)->setDirtyMem();
    }
}

std::shared_ptr<SharedImageSet> AddRandomNoiseOperation::addHostNoise(SharedImageSet& set) const
{
    // Created at the first use and kept for later calls, so the seed, input, intensity and type
    // below must be set again before each compute().
    if (!m_algorithm)
        m_algorithm.reset(new AddNoiseAlgorithm(&set));
    m_algorithm->p_randomSeed = randomGenerator().getUniformInteger<int>(0, std::numeric_limits<int>::max());
    m_algorithm->setInputImage(&set);
    m_algorithm->p_intensity = static_cast<float>(p_intensity.value());
    m_algorithm->p_noiseType = hostNoiseType(m_distribution);
    m_algorithm->compute();
    std::unique_ptr<SharedImageSet> output = m_algorithm->takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
    return std::shared_ptr<SharedImageSet>(std::move(output));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AddRandomNoiseOperation);

// The configuration of every algorithm of the registry, and of those that hosts make themselves, written in each text
// form that a tree has and read back into a new instance, gives that instance the same configuration and the same
// result; a value at the edge of what its key takes is held as given or refused by name.
#include "KeySweep.h"

#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/PropertiesIO.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <iostream>

namespace Ravelith::ML::KeySweep {
namespace {

// A way to write a tree as text together with the way to read it back. The tests run over the list
// of forms without knowing them, so a form added there is covered by both tests.
struct TextForm
{
    const char* name;
    // Gives nothing when the tree cannot be written. The YAML writer returns a plain string and is
    // wrapped in an optional to fit this signature.
    std::function<std::optional<std::string>(const Properties&)> write;
    // Gives null when the text does not read, which the callers check before they use the tree.
    std::function<std::unique_ptr<Properties>(const std::string&)> read;
};

// Built once, on the first call. The two XML forms and JSON go through the same functions and
// differ only in the format flag, which has to be the same for writing and reading.
const std::vector<TextForm>& textForms()
{
    static const std::vector<TextForm> forms = {
        {"YAML", [](const Properties& p) { return std::optional(PropertiesYAML::saveToString(p)); },
         [](const std::string& text) { return PropertiesYAML::createFromString(text); }},
        {"indented XML", [](const Properties& p) { return PropertiesIO::saveToString(p, PropertiesIO::Indented); },
         [](const std::string& text) { return PropertiesIO::loadFromString(text, PropertiesIO::Indented); }},
        {"compact XML", [](const Properties& p) { return PropertiesIO::saveToString(p, PropertiesIO::Compact); },
         [](const std::string& text) { return PropertiesIO::loadFromString(text, PropertiesIO::Compact); }},
        {"JSON", [](const Properties& p) { return PropertiesIO::saveToString(p, PropertiesIO::Json); },
         [](const std::string& text) { return PropertiesIO::loadFromString(text, PropertiesIO::Json); }},
    };
    return forms;
}

/// The configuration that a new instance of the algorithm writes once configured with the tree; nothing when it
/// refuses the tree (with the messages that it logged).
std::optional<Properties> configured(const SweptAlgorithm& algorithm, const Properties& settings,
                                     std::vector<std::string>* messages = nullptr)
{
    // Stays outside the lambda because the algorithm works on a view of this data. The algorithm
    // is destroyed at the end of the lambda and so before the data it refers to.
    const OwningDataList data = algorithm.data();
    std::optional<Properties> written;
    // The lambda runs inside messagesOf, which hands back what was logged meanwhile. The
    // configuration itself leaves the lambda through the captured optional; an early return keeps
    // that optional empty, and this is how a refusal is reported.
    const std::vector<std::string> logged = messagesOf([&] {
        const std::unique_ptr<Configurable> made = algorithm.make(data.dataListView());
        if (!made || !made->configure(&settings))
            return;
        // Makes an empty tree for the algorithm to fill, so the result holds what the instance
        // writes and not a copy of the settings.
        written.emplace();
        made->configuration(&*written);
    });
    if (messages)
        *messages = logged;
    return written;
}

/// Whether a parameter of the algorithm (or of its metric) under the key refuses the key's value in the tree, which
/// the host then names as the value that the key does not take.
bool parameterRefuses(const SweptAlgorithm& algorithm, const Properties& settings, const std::string& key)
{
    const OwningDataList data = algorithm.data();
    bool refuses = false;
    // The returned messages are dropped on purpose: only the flag matters here, and the wrapper
    // keeps the log of this extra attempt away from the test's output.
    messagesOf([&] {
        const std::unique_ptr<Configurable> made = algorithm.make(data.dataListView());
        if (!made)
            return;
        // A copy of the list, since the metric's parameters are appended to it below; they belong
        // to the metric and not to the algorithm that holds it.
        std::vector<ParameterBase*> parameters = made->parameters();
        if (const auto* metric = dynamic_cast<const MetricAlgorithm*>(made.get()); metric && metric->metric())
            parameters.insert(parameters.end(), metric->metric()->parameters().begin(),
                              metric->metric()->parameters().end());
        // Each matching parameter is configured on its own, apart from the rest of the algorithm,
        // so a refusal can be put down to this key and to no other setting in the tree.
        for (ParameterBase* parameter : parameters)
            if (parameter->name() == key && !parameter->configure(&settings))
                refuses = true;
    });
    return refuses;
}

// Used for failure texts only; the comparison itself works on the trees.
std::string yamlOf(const Properties& p)
{
    return PropertiesYAML::saveToString(p);
}

/// The faults of the configuration going through each text form into a new instance.
std::vector<std::string> roundTripFaults(const SweptAlgorithm& algorithm, const Properties& written,
                                         const std::string& what)
{
    std::vector<std::string> faults;
    // A form that fails adds its fault and the loop moves on, so one run shows the state of all
    // forms. The three steps, writing, reading and configuring, have messages of their own, and an
    // empty result means that every form passed.
    for (const TextForm& form : textForms())
    {
        const std::optional<std::string> text = form.write(written);
        if (!text)
        {
            faults.push_back(fmt::format("{} {}: no {} text", algorithm.id, what, form.name));
            continue;
        }
        const std::unique_ptr<Properties> read = form.read(*text);
        if (!read)
        {
            faults.push_back(fmt::format("{} {}: its {} text does not read:\n{}", algorithm.id, what, form.name,
                                         *text));
            continue;
        }
        std::vector<std::string> messages;
        // Uses a new instance for each form, so nothing left from an earlier configuration can
        // hide a value that the text lost.
        const std::optional<Properties> again = configured(algorithm, *read, &messages);
        // A refusal is told apart from a difference: the first prints the logged reasons, the
        // second prints both configurations.
        if (!again)
            faults.push_back(fmt::format("{} {}: refuses its own {} text: {}", algorithm.id, what, form.name,
                                         fmt::join(messages, " | ")));
        else if (!(*again == written))
            faults.push_back(fmt::format("{} {}: through {} it writes\n{}instead of\n{}", algorithm.id, what, form.name,
                                         yamlOf(*again), yamlOf(written)));
    }
    return faults;
}

} // namespace

// Looks at the configuration first and at the computed result second. Equal trees alone would not
// show a setting that is written correctly but takes no effect after reading.
TEST(AlgorithmConfiguration, EveryFormGivesANewInstanceTheSameConfigurationAndResult)
{
    // Comes before the list of algorithms is made, because that list draws on the registered
    // families.
    registerAllFamilies();
    const SweepEnvironment environment;
    const std::vector<SweptAlgorithm> algorithms = sweptAlgorithms();
    ASSERT_FALSE(algorithms.empty());
    for (const SweptAlgorithm& algorithm : algorithms)
    {
        const std::unique_ptr<Properties> settings = algorithm.settings();
        ASSERT_TRUE(settings) << algorithm.id;
        const std::optional<Properties> written = configured(algorithm, *settings);
        // Reports the algorithm and goes on with the next one, whereas the ASSERT above gives up
        // the whole sweep.
        if (!written)
        {
            ADD_FAILURE() << algorithm.id << " refuses the settings that make it act";
            continue;
        }
        for (const std::string& fault : roundTripFaults(algorithm, *written, "configuration"))
            ADD_FAILURE() << fault;
        // The reference comes from the settings as given, while the runs below start from the text
        // of the configuration that an instance wrote. Equal fingerprints therefore also show that
        // the written configuration leaves out nothing that matters for the result.
        const Outcome reference = algorithm.runWith(*settings);
        EXPECT_TRUE(reference.ran) << algorithm.id << ": " << reference.failures;
        // Forms that cannot be written or read are passed over quietly here, since roundTripFaults
        // has already reported them above.
        for (const TextForm& form : textForms())
            if (const std::optional<std::string> text = form.write(*written))
                if (const std::unique_ptr<Properties> read = form.read(*text))
                {
                    const Outcome again = algorithm.runWith(*read);
                    EXPECT_EQ(again.fingerprint, reference.fingerprint)
                        << algorithm.id << " configured through " << form.name << " computes another result";
                }
    }
}

// Changes one key at a time to an edge value. Three outcomes are accepted: the value is held, the
// key's documented fallback is held, or the tree is refused with the key identified. A held value
// must then survive the text forms too.
TEST(AlgorithmConfiguration, EveryKeyHoldsAValueAtTheEdgeAsGivenOrRefusesItByName)
{
    registerAllFamilies();
    const SweepEnvironment environment;
    // Chosen for characters and words that mean something to YAML, XML or JSON: markup, line
    // breaks, outer blanks, brackets and "null". The last text has 5001 characters and ends in a
    // single "y", so a cut at the end would be noticed.
    const std::vector<std::string> texts = {"",
                                            "<a href=\"x\">&amp; 'y'</a>",
                                            "first line\nsecond line",
                                            "carriage\r\nreturn",
                                            "  blanks around  ",
                                            "\ttab",
                                            "- dash: colon # hash",
                                            "[not, a, list]",
                                            "{not: a block}",
                                            "null",
                                            "~",
                                            "Grüße, 東京 ✓",
                                            std::string(5000, 'x') + "y"};
    // Kept as text, so that values can be tried that the key's own type cannot hold. The last one
    // is 2 to the power of 63, one more than the largest signed 64-bit integer.
    const std::vector<std::string> numbers = {"-1",    "0",      "-0",
                                              "1e300", "-1e300", "nan",
                                              "inf",   "-inf",   "9223372036854775808"};
    size_t tried = 0;
    for (const SweptAlgorithm& algorithm : sweptAlgorithms())
    {
        const std::unique_ptr<Properties> settings = algorithm.settings();
        const std::optional<Properties> written = configured(algorithm, *settings);
        // Passed over without a failure, because the test above already reports an algorithm that
        // refuses its settings.
        if (!written)
            continue;
        // What an instance holds when no key is given. It serves below to recognise a fallback to
        // the default, and it is empty when the algorithm refuses an empty tree.
        const std::optional<Properties> fresh = configured(algorithm, Properties());
        for (const auto& [key, parameter] : written->params())
        {
            const int type = parameter.type;
            std::vector<std::pair<std::string, Properties>> cases;
            // Starts each case from a full copy of the accepted configuration and changes just one
            // key. The loop over the original is not disturbed, and a refusal points to the
            // changed value. The setter is called at once, so the references it captures are still
            // valid.
            const auto with = [&](const std::string& label, const std::function<void(Properties&)>& set) {
                Properties tree = *written;
                set(tree);
                cases.emplace_back(label, std::move(tree));
            };
            if (type == PropertiesDetail::Text || type == PropertiesDetail::FilePath)
                for (const std::string& text : texts)
                    with(fmt::format("'{}: {:?}'", key, text.substr(0, 40)), [&, key = key](Properties& tree) {
                        // The type is set after the value, so the tree keeps the type that the
                        // algorithm wrote for the key, whatever setting a plain text does to it.
                        tree.setParam(key, text);
                        tree.setParamType(key, type);
                    });
            else if (type == PropertiesDetail::TextList)
            {
                // A list gets two cases, one without entries and one with all edge texts together,
                // which also tests the borders between the entries.
                with(fmt::format("'{}: []'", key),
                     [&, key = key](Properties& tree) { tree.setParam(key, std::vector<std::string>{}); });
                with(fmt::format("'{}' of edge texts", key),
                     [&, key = key](Properties& tree) { tree.setParam(key, texts); });
            }
            else if (type == PropertiesDetail::Integer || type == PropertiesDetail::Real ||
                     type == PropertiesDetail::Enumeration)
                for (const std::string& number : numbers)
                    with(fmt::format("'{}: {}'", key, number), [&, key = key](Properties& tree) {
                        tree.setParam(key, number);
                        tree.setParamType(key, type);
                    });
            else if (type & PropertiesDetail::VectorBit)
            {
                // An empty text stands for a vector without elements, while the key keeps its
                // vector type.
                with(fmt::format("'{}: []'", key), [&, key = key](Properties& tree) {
                    tree.setParam(key, std::string());
                    tree.setParamType(key, type);
                });
                for (const std::string& number : numbers)
                    with(fmt::format("'{}: [{}, ...]'", key, number), [&, key = key](Properties& tree) {
                        // Swaps only the first element and keeps the length. With the value "1 2
                        // 3" and the number "nan" the text becomes "nan 2 3"; a value without a
                        // blank has one element and is replaced entirely.
                        std::string text = parameter.value;
                        const size_t blank = text.find(' ');
                        text = number + (blank == std::string::npos ? std::string() : text.substr(blank));
                        tree.setParam(key, text);
                        tree.setParamType(key, type);
                    });
            }
            for (const auto& [label, tree] : cases)
            {
                ++tried;
                std::vector<std::string> messages;
                const std::optional<Properties> held = configured(algorithm, tree, &messages);
                if (!held)
                {
                    // A refusal counts as named when a logged message contains the key, or else
                    // when a parameter under that key refuses the value by itself. The second test
                    // builds another algorithm and runs only when no message fits.
                    const bool named = std::any_of(messages.begin(), messages.end(),
                                                   [&, key = key](const std::string& m) { return names(m, key); }) ||
                                       parameterRefuses(algorithm, tree, key);
                    if (!named)
                        ADD_FAILURE() << algorithm.id << " refuses " << label
                                      << " without naming it: " << fmt::format("{}", fmt::join(messages, " | "));
                    continue;
                }
                const std::optional<std::string> given = tree.paramText(key);
                const std::optional<std::string> kept = held->paramText(key);
                if (type == PropertiesDetail::Text || type == PropertiesDetail::FilePath ||
                    type == PropertiesDetail::TextList)
                {
                    // Texts have to come back character for character, with no tolerance. The
                    // items are compared as well, since a list keeps its entries there.
                    if (kept != given || held->params().at(key).items != tree.params().at(key).items)
                        ADD_FAILURE() << algorithm.id << " takes " << label << " and holds "
                                      << fmt::format("{:?}", kept.value_or("(nothing)").substr(0, 60));
                }
                else if (kept != given && algorithm.keepsValueNotRead.count(key) && fresh &&
                         kept == fresh->paramText(key))
                {
                    // The value that a new instance holds, as documented for a value that does not read as the key's
                    // type.
                }
                else if (kept != given)
                {
                    // A number may be written differently and still be the same, so differing
                    // texts are compared once more as values. A "-0" held as "0" passes because
                    // the two compare equal; nan needs its own test, as it is not equal even to
                    // itself.
                    std::vector<double> a, b;
                    // The sizes are compared before std::equal, which is given only the start of
                    // the second range and would read past a shorter one.
                    const bool same = tree.param(key, a) && held->param(key, b) && a.size() == b.size() &&
                                      std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
                                          return x == y || (std::isnan(x) && std::isnan(y));
                                      });
                    if (!same)
                        ADD_FAILURE() << algorithm.id << " takes " << label << " and holds "
                                      << kept.value_or("(nothing)");
                }
                // Uses the configuration that the algorithm holds and not the tree that was tried,
                // so an accepted fallback is sent through the forms as well.
                for (const std::string& fault : roundTripFaults(algorithm, *held, "with " + label))
                    ADD_FAILURE() << fault;
            }
        }
    }
    // Shows how many values were tried, so a sweep that shrinks to few or no cases can be seen in
    // the output although nothing fails.
    std::cout << tried << " values at the edge\n";
}

} // namespace Ravelith::ML::KeySweep

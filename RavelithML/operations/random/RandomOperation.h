#pragma once

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Format.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Turns a deterministic operation into a data-augmentation step.
///
/// The wrapper owns one inner operation T. Every call draws one number from the wrapper's own generator and runs
/// T only when that number is not above "probability"; before running it, the derived class redraws some of T's
/// parameters (the randomized parameters) from the same generator, based on one reference element of the item.
/// The wrapper never touches an element itself: T processes all its selected elements with the drawn values.
///
/// Configuration is split: T sees its own keys and the common ones, the wrapper its own keys ("probability" and
/// those of the derived class) and the common ones. The randomized parameters of T are optional and never
/// written into the wrapper's configuration. A value given for one of them (other than under a key that the wrapper
/// reads itself) is read and checked by T, which names it as without effect; before its first run T takes back the
/// value that it held, and the draw sets it anew before every run, so that the value given takes effect at no time.
/// Seeding, the processing policy, the computing device and the unexpected-behaviour flag are forwarded to T.
template <typename T>
class RandomOperation : public Operation
{
public:
    RandomOperation(const std::string& name, std::unique_ptr<T> operation, double probability)
        : Operation(name, operation ? operation->processingPolicy() : Everything)
        , m_operation(std::move(operation))
        , p_probability("probability", 1.0, this)
    {
        if (m_operation)
            Operation::setComputingDevice(m_operation->computingDevice());
        p_probability.setFiniteOnly();
        p_probability.setValue(probability);
    }

    ~RandomOperation() override = default;

    /// The gate, then (when it passes) the hand-over of "apply_to" and device, the draw and T's own run.
    void process(DataItem& item) override
    {
        const double draw = static_cast<double>(randomGenerator().template getUniformReal<float>(0.f, 1.f));
        if (draw > p_probability.value())
            return;
        m_operation->setApplyTo(applyTo());
        m_operation->setComputingDevice(computingDevice());
        for (auto& [parameter, held] : m_heldBeforeKeys)
            parameter->configure(&held);
        m_heldBeforeKeys.clear();
        randomizeOperation(item);
        refuseDrawnValuesNotTaken();
        m_operation->process(item);
    }
    using Operation::process;

    bool configure(const Properties& properties) override
    {
        // Each sees the keys that it reads, under their names and deprecated names, and those of neither.
        Properties inner = properties;
        for (const ParameterBase* parameter : parameters())
            for (const std::string& key : keysOf(*parameter))
                if (!readsKey(*m_operation, key))
                    inner.removeParam(key);
        // The wrapper draws, and seeds T as it is seeded itself (seedRandomEngine): T, which may draw nothing, is not
        // given the seed to judge.
        inner.removeParam("seed");
        // T reads and checks the drawn settings that the keys give, and names them; what it held before is what it
        // runs with until a draw sets them, as it would without them (where a run draws nothing for want of an image
        // to draw for, a value given would otherwise take effect).
        for (ParameterBase* parameter : m_drawnOnly)
        {
            const std::optional<std::string> key = parameter->keyGiven(&inner);
            const bool given = key && (inner.contains(*key) || inner.subProperties(*key));
            if (given && std::none_of(m_heldBeforeKeys.begin(), m_heldBeforeKeys.end(),
                                      [&](const auto& held) { return held.first == parameter; }))
            {
                m_heldBeforeKeys.emplace_back(parameter, Properties());
                parameter->configuration(&m_heldBeforeKeys.back().second);
            }
        }
        if (!m_operation->configure(inner))
            return false;

        Properties own = properties;
        for (const ParameterBase* parameter : m_operation->parameters())
            for (const std::string& key : keysOf(*parameter))
                if (!readsKey(*this, key))
                    own.removeParam(key);
        if (!Operation::configure(own))
            return false;
        // A bound that the numbers of the draw cannot hold is refused as the inner key refuses it, under the range's
        // key: narrowed, it would draw an infinity or NaN (or 0) into the inner operation.
        for (const DrawnFrom& drawn : m_drawnFrom)
        {
            const std::string& key = drawn.range->name();
            const std::optional<std::string> text = properties.paramText(key);
            if (!text)
                continue;
            if (const std::optional<std::string> numbers = drawn.numbersOutsideType(*text))
            {
                valueRefused(outOfTypeRangeMessage(properties, key, *numbers));
                return false;
            }
        }
        return true;
    }

    Properties configuration() const override
    {
        Properties result = m_operation->configuration();
        for (const ParameterBase* parameter : m_randomizedParameters)
        {
            Properties scratch;
            parameter->configuration(&scratch);
            const auto keys = scratch.paramNames();
            if (!keys.empty())
                result.removeParam(keys.front());
        }
        result.copyFrom(Operation::configuration());
        return result;
    }

    /// T's and the wrapper's, whose configuration holds both; the seed is the wrapper's, which draws.
    std::vector<EffectCondition> effectConditions() const override
    {
        std::vector<EffectCondition> conditions = m_operation->effectConditions();
        std::erase_if(conditions, [](const EffectCondition& condition) { return condition.key == "seed"; });
        for (auto& condition : Operation::effectConditions())
            if (std::none_of(conditions.begin(), conditions.end(),
                             [&](const EffectCondition& held) { return held.key == condition.key; }))
                conditions.push_back(std::move(condition));
        return conditions;
    }

    bool drawsRandomNumbers() const override { return true; }
    const Operation* wrappedOperation() const override { return m_operation.get(); }
    /// T leaves the records, under the identifier that reaches it with its keys (InvertDiffeomorphism reads that of
    /// RandomDiffeomorphism).
    bool keepsRecords() const override { return m_operation->keepsRecords(); }
    /// The wrapper's own parameters; T judges the keys of every operation that reach it (all but "seed").
    std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* properties) const override
    {
        return ML::settingsWithoutEffect(properties, parameters());
    }

    void setProcessingPolicy(ProcessingPolicy policy) override
    {
        Operation::setProcessingPolicy(policy);
        m_operation->setProcessingPolicy(policy);
    }

    void seedRandomEngine(uint32_t seed) override
    {
        Operation::seedRandomEngine(seed);
        m_operation->seedRandomEngine(seed);
    }

    void setComputingDevice(ComputingDevice device) override
    {
        Operation::setComputingDevice(device);
        m_operation->setComputingDevice(device);
    }

    void setErrorOnUnexpectedBehaviour(bool enabled) override
    {
        Operation::setErrorOnUnexpectedBehaviour(enabled);
        m_operation->setErrorOnUnexpectedBehaviour(enabled);
    }

    bool doesNotModifyInput() const override { return m_operation->doesNotModifyInput(); }

    /// Draws the inner operation's parameters for the reference element (which may be null). Does nothing here.
    virtual void randomizeOperation(const DataElement* /*element*/) {}

    /// Chooses the reference element of the item and hands it to the element hook: the first selected element
    /// that is a non-target image, else the first selected non-target, else the first selected element; with none
    /// the unexpected-behaviour warning is raised and the hook receives null.
    virtual void randomizeOperation(const DataItem& item)
    {
        const auto& selection = applyTo();
        auto selected = [&](const std::string& name) { return !selection || selection->count(name) > 0; };
        const DataElement* chosen = nullptr;
        for (int pass = 0; pass < 3 && !chosen; ++pass)
        {
            for (const auto& [name, element] : item.elements())
            {
                if (!element || !selected(name))
                    continue;
                if (pass < 2 && element->isTarget())
                    continue;
                if (pass == 0 && element->type() != ElementType::Image)
                    continue;
                chosen = element.get();
                break;
            }
        }
        if (!chosen)
            warnOperationUnexpectedBehaviour("Could not find a relevant data to randomize the random operation.");
        randomizeOperation(chosen);
    }

    /// The wrapped operation.
    T& operation() { return *m_operation; }
    const T& operation() const { return *m_operation; }

    /// The inner parameters the derived class draws itself.
    const std::unordered_set<ParameterBase*>& randomizedParameters() const { return m_randomizedParameters; }

protected:
    std::unique_ptr<T> m_operation;

public:
    AdvancedParameter<double, Operation> p_probability;

protected:
    /// Declares that the wrapper's parameter `range` bounds the values that the derived class draws into the inner
    /// parameter `target`, drawing them in numbers of type Number (the target's own by default; float where the draw
    /// is made in single precision). configure then refuses a range holding a number that Number cannot hold, in the
    /// words in which the target's key refuses such a number, naming the range's key; and a run whose draw leaves
    /// the target a value that its key does not take (an infinity drawn from a range whose width the numbers cannot
    /// hold) fails before the inner operation runs, naming the target's key, its value and the range.
    template <typename Number = void, typename Target>
    void setDrawnFrom(const ParameterBase& range, const Target& target)
    {
        using Drawn = std::conditional_t<std::is_void_v<Number>,
                                         ParameterDetail::NumberType<std::decay_t<decltype(target.value())>>, Number>;
        m_drawnFrom.push_back({&range, &target,
                               [](std::string_view text) { return PropertiesDetail::numbersOutsideType<Drawn>(text); },
                               [&target] { return target.takes(target.value()); }});
    }

    /// Marks inner parameters as drawn by the derived class: they become optional in the inner operation and are
    /// left out of the wrapper's configuration. Each that the wrapper does not read under one of its keys itself takes
    /// effect at no time, as it declares: the inner operation names a value given for it, and keeps the one it held.
    /// Called once the wrapper's own parameters are registered.
    void setRandomizedParameters(const std::unordered_set<ParameterBase*>& randomized)
    {
        m_randomizedParameters = randomized;
        for (ParameterBase* parameter : m_randomizedParameters)
        {
            Properties scratch;
            parameter->configuration(&scratch);
            const auto keys = scratch.paramNames();
            if (keys.empty())
                continue;
            scratch.setParamAttributes(keys.front(), "required: false");
            parameter->configure(&scratch);
            const std::vector<std::string> names = keysOf(*parameter);
            if (std::any_of(names.begin(), names.end(),
                            [this](const std::string& key) { return readsKey(*this, key); }) ||
                std::find(m_drawnOnly.begin(), m_drawnOnly.end(), parameter) != m_drawnOnly.end())
                continue;
            m_drawnOnly.push_back(parameter);
            parameter->addEffect({"not used: drawn anew before every run",
                                  [](const Properties&, const std::string&) {
                                      return std::string("the random operation draws it anew before every run, from "
                                                         "its own keys");
                                  },
                                  false, true});
        }
    }

private:
    /// A range of the wrapper and the inner parameter drawn within it (setDrawnFrom).
    struct DrawnFrom
    {
        const ParameterBase* range;
        const ParameterBase* target;
        std::function<std::optional<std::string>(std::string_view)> numbersOutsideType;
        std::function<bool()> takesValue;
    };

    /// Fails the run where a draw left an inner parameter a value that its key does not take.
    void refuseDrawnValuesNotTaken() const
    {
        for (const DrawnFrom& drawn : m_drawnFrom)
        {
            if (drawn.takesValue())
                continue;
            Properties values;
            drawn.target->configuration(&values);
            std::string ranges;
            for (const DrawnFrom& other : m_drawnFrom)
            {
                if (other.target != drawn.target)
                    continue;
                other.range->configuration(&values);
                const std::string& key = other.range->name();
                ranges += fmt::format("{}'{}' ({}={})", ranges.empty() ? "" : " or ", key, key,
                                      values.paramText(key).value_or(std::string()));
            }
            throwOperationError(fmt::format("{}, drawn from {}",
                                            refusalMessage(values, drawn.target->name(), *drawn.target), ranges));
        }
    }

    /// The keys that the parameter reads: its name, then its deprecated names.
    static std::vector<std::string> keysOf(const ParameterBase& parameter)
    {
        std::vector<std::string> keys{parameter.name()};
        keys.insert(keys.end(), parameter.deprecatedNames().begin(), parameter.deprecatedNames().end());
        return keys;
    }

    /// Whether a parameter of the operation reads the key, under its name or a deprecated name.
    static bool readsKey(const Operation& operation, const std::string& key)
    {
        return std::any_of(operation.parameters().begin(), operation.parameters().end(),
                           [&](const ParameterBase* parameter) {
                               const std::vector<std::string> keys = keysOf(*parameter);
                               return std::find(keys.begin(), keys.end(), key) != keys.end();
                           });
    }

    std::unordered_set<ParameterBase*> m_randomizedParameters;
    /// The randomized parameters that take effect at no time, in the order marked.
    std::vector<ParameterBase*> m_drawnOnly;
    /// The values that those of them that keys gave held before, which T takes back before its first run.
    std::vector<std::pair<ParameterBase*, Properties>> m_heldBeforeKeys;
    std::vector<DrawnFrom> m_drawnFrom;
};

} // namespace Ravelith::ML

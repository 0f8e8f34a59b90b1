#include <support/TestEngines.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <stdexcept>

namespace Ravelith::ML::test {

namespace {

template <typename E>
void registerEngine(const std::string& name)
{
    getCppEngineFactory()->registerType<E>(name, [](const Properties& properties) -> std::unique_ptr<E> {
        auto engine = std::make_unique<E>();
        try
        {
            engine->init(properties);
        }
        catch (const ParamException&)
        {
            return nullptr;
        }
        return engine;
    });
}

} // namespace

DataItem IdentityEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    const auto& inputs = engineConfiguration().p_inputFields.value();
    const auto& outputs = engineConfiguration().p_outputFields.value();
    DataItem result;
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
        result.set(outputs[i], std::shared_ptr<DataElement>(item.get(inputs[i])->clone(DataElement::DeepCopy)));
    return result;
}

void AffineEngine::init(const Properties& properties)
{
    Engine::init(properties);
    if (engineConfiguration().extraProperties().paramOr<double>("a", 1.0) == 0.0)
        throw ParamException("The affine engine needs a nonzero 'a'");
}

DataItem AffineEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    const Properties& extra = engineConfiguration().extraProperties();
    const double a = extra.paramOr<double>("a", 1.0);
    const double b = extra.paramOr<double>("b", 0.0);
    const auto& inputs = engineConfiguration().p_inputFields.value();
    const auto& outputs = engineConfiguration().p_outputFields.value();
    DataItem result;
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
    {
        std::shared_ptr<DataElement> copy(item.get(inputs[i])->clone(DataElement::DeepCopy));
        if (auto* images = dynamic_cast<SISBasedElement*>(copy.get()); images && images->sis())
        {
            // a·x + b = (x + b/a) / (1/a), the tree the shift-and-scale operation already compiles.
            using Op = AdjustShiftScaleOperation;
            Op::SetLeaf x(*images->sis()), out(*images->sis());
            out = Op::uniformTree(x, b / a, 1.0 / a);
        }
        result.set(outputs[i], std::move(copy));
    }
    return result;
}

DataItem FailingEngine::predict(const DataItem&)
{
    if (engineConfiguration().extraProperties().paramOr<std::string>("Throw", "") == "other")
        throw 42;
    throw std::runtime_error("Failing engine always fails");
}

DataItem RecordingEngine::predict(const DataItem& item)
{
    Call call{item.batchSize(), {}};
    for (const auto& [field, element] : item.elements())
        call.fields.push_back(field);
    calls.push_back(std::move(call));
    const int failAt = engineConfiguration().extraProperties().paramOr<int>("FailAtCall", 0);
    if (failAt > 0 && static_cast<int>(calls.size()) == failAt)
        throw std::runtime_error("Recording engine fails at call " + std::to_string(failAt));
    return IdentityEngine::predict(item);
}

RegisteredTestEngines::RegisteredTestEngines()
{
    registerEngine<IdentityEngine>("identity");
    registerEngine<AffineEngine>("affine");
    registerEngine<FailingEngine>("failing");
    registerEngine<RecordingEngine>("recording");
}

RegisteredTestEngines::~RegisteredTestEngines()
{
    for (const std::string& name : names())
        getCppEngineFactory()->unregisterType(name);
}

const std::vector<std::string>& RegisteredTestEngines::names()
{
    static const std::vector<std::string> all{"identity", "affine", "failing", "recording"};
    return all;
}

} // namespace Ravelith::ML::test

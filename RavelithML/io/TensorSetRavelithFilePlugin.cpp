#include <RavelithML/io/TensorSetRavelithFilePlugin.h>

#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/StreamUtils.h>

#include <Ravelith/Core/Log.h>

namespace Ravelith::ML {

namespace {

bool deserializationFailed()
{
    Log::write(Log::Error, "", "Internal Deserialization Error");
    return false;
}

} // namespace

TensorSetRavelithFilePlugin::~TensorSetRavelithFilePlugin() = default;

std::unique_ptr<Data> TensorSetRavelithFilePlugin::loadInstance(uint32_t type, uint32_t)
{
    return type == blockId ? std::make_unique<TensorSet>(std::vector<std::shared_ptr<Tensor>>{}) : nullptr;
}

uint32_t TensorSetRavelithFilePlugin::saveType(const Data* data)
{
    return dynamic_cast<const TensorSet*>(data) ? blockId : 0;
}

bool TensorSetRavelithFilePlugin::save(const Data* data, std::ostream& out, Progress*)
{
    const auto* set = dynamic_cast<const TensorSet*>(data);
    if (!set)
        return false;
    const uint32_t n = static_cast<uint32_t>(set->size());
    const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    out.write(reinterpret_cast<const char*>(count), 4);
    for (uint32_t i = 0; i < n; ++i)
        if (!set->getShared(i)->serialize(out))
        {
            Log::write(Log::Error, "", "Internal Serialization Error");
            return false;
        }
    return true;
}

bool TensorSetRavelithFilePlugin::load(uint32_t, Data* data, std::istream& in, Progress*)
{
    auto* set = dynamic_cast<TensorSet*>(data);
    if (!set)
        return false;
    unsigned char count[4] = {};
    if (!in.read(reinterpret_cast<char*>(count), 4))
        return deserializationFailed();
    const uint32_t n = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 |
                       uint32_t(count[3]) << 24;
    if (const auto left = bytesLeft(in); left && n > *left / minRecordBytes)
        return deserializationFailed();
    for (uint32_t i = 0; i < n; ++i)
    {
        auto tensor = std::make_shared<Tensor>();
        if (!tensor->deserialize(in))
            return deserializationFailed();
        set->add(std::move(tensor));
    }
    return true;
}

} // namespace Ravelith::ML

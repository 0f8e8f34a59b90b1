#pragma once

#include <RavelithML/operations/Operation.h>

#include <Ravelith/Data/DataComponent.h>

#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Per record identifier, a stack of the operations that undo what invertible operations did to a data object.
class InversionComponent : public DataComponent<InversionComponent>
{
public:
    struct InversionInfo
    {
        std::string operationName;
        std::string identifier;
        Properties config;
        std::optional<Properties> context;

        Operation::Specs toSpecs() const;
        static InversionInfo fromSpecs(const std::string& identifier, const Operation::Specs& specs);
        bool operator==(const InversionInfo& other) const;
    };

    InversionComponent() = default;

    std::string id() const override { return "InversionComponent"; }

    /// Records the inverse of an invertible operation that has a record identifier; anything else is ignored.
    void recordInversion(const Operation& operation);
    void recordInversion(const InversionInfo& info);
    void recordInversion(const std::string& identifier, const Operation::Specs& specs);
    void recordInversion(const std::string& identifier, const Operation::Specs& specs, const Properties& context);

    /// The latest record of the identifier, or null. The pointer stays valid until the records change.
    InversionInfo* getInversionInfo(const std::string& identifier);
    const InversionInfo* getInversionInfo(const std::string& identifier) const;
    /// Every record of the identifier, oldest first.
    std::vector<InversionInfo*> getAllInversionInfos(const std::string& identifier);
    std::vector<const InversionInfo*> getAllInversionInfos(const std::string& identifier) const;
    bool hasInversion(const std::string& identifier) const { return getInversionInfo(identifier) != nullptr; }
    std::optional<Operation::Specs> inverseSpecs(const std::string& identifier) const;
    /// Removes and returns the latest record of the identifier.
    std::optional<InversionInfo> popInversionInfo(const std::string& identifier);

    const std::vector<InversionInfo>& infos() const { return m_infos; }

    InversionComponent& operator+=(const InversionComponent& other);
    InversionComponent operator+(const InversionComponent& other) const;
    bool operator==(const InversionComponent& other) const { return m_infos == other.m_infos; }

    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<InversionInfo> m_infos;
};

} // namespace Ravelith::ML

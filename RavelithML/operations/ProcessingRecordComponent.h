#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

class Operation;

/// The history of a data object: per frame, the operations applied to it with their configuration at the time.
class ProcessingRecordComponent : public DataComponent<ProcessingRecordComponent>
{
public:
    struct Entry
    {
        std::string name;
        Properties properties;
        bool operator==(const Entry& other) const;
    };
    using Records = std::vector<std::vector<Entry>>;

    ProcessingRecordComponent() = default;
    explicit ProcessingRecordComponent(Records records) : m_records(std::move(records)) {}

    std::string id() const override { return "ProcessingRecordComponent"; }

    const Records& records() const { return m_records; }
    /// A copy of the entries of frame record `index`; throws std::out_of_range for an index outside the records.
    std::vector<Entry> operator[](int index) const;
    bool operator==(const ProcessingRecordComponent& other) const { return m_records == other.m_records; }

    /// Appends the other's frame records; returns a copy of this record.
    ProcessingRecordComponent operator+=(const ProcessingRecordComponent& other);
    /// Appends one frame record holding the entries; returns a copy of this record.
    ProcessingRecordComponent operator+=(const std::vector<Entry>& entries);
    ProcessingRecordComponent operator+(const ProcessingRecordComponent& other) const;
    ProcessingRecordComponent operator+(const std::vector<Entry>& entries) const;

    /// Appends the entry to every frame record (making the first one when there is none).
    void recordProcessing(const std::string& name, const Properties& properties);
    void recordProcessing(const Operation& operation);

    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    Records m_records;
};

} // namespace Ravelith::ML

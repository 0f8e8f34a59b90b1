#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

namespace Ravelith {

/// A sequence of tracked poses, optionally time-stamped. A pose is the raw tracking matrix; the image-to-world
/// matrix of entry i is registration · raw(i) · calibration.
class TrackingSequence
{
public:
    explicit TrackingSequence(std::string name = {});

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    int size() const { return static_cast<int>(m_raw.size()); }
    bool empty() const { return m_raw.empty(); }

    /// Appends a pose without, or with, a timestamp.
    void add(const Eigen::Matrix4d& matrix);
    void add(const Eigen::Matrix4d& matrix, double timestamp);
    void clear();

    /// True when the sequence is not empty and every entry has a timestamp.
    bool hasTimestamps() const;
    /// The timestamp of entry i; 0 when it has none or i is outside the sequence.
    double timestamp(int index) const;

    /// The raw pose of entry i; identity outside the sequence.
    Eigen::Matrix4d rawMatrix(int index) const;
    void setRawMatrix(int index, const Eigen::Matrix4d& matrix);
    /// registration · raw(i) · calibration.
    Eigen::Matrix4d matrix(int index) const;

    const Eigen::Matrix4d& calibration() const { return m_calibration; }
    void setCalibration(const Eigen::Matrix4d& calibration) { m_calibration = calibration; }
    const Eigen::Matrix4d& registration() const { return m_registration; }
    void setRegistration(const Eigen::Matrix4d& registration) { m_registration = registration; }

    /// The entry whose timestamp is nearest to the time; -1 without timestamps.
    int nearestIndex(double timestamp) const;

    bool operator==(const TrackingSequence& other) const;

private:
    std::string m_name;
    std::vector<Eigen::Matrix4d> m_raw;
    std::vector<double> m_timestamps;
    std::vector<bool> m_hasTimestamp;
    Eigen::Matrix4d m_calibration = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_registration = Eigen::Matrix4d::Identity();
};

} // namespace Ravelith

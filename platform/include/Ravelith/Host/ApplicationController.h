#pragma once

#include <Ravelith/Core/Utils.h>

#include <utility>
#include <vector>

namespace Ravelith {

class Algorithm;

/// The host application's controller of its workspace: controllers report to it every algorithm they ran, and
/// it keeps the record (in the order reported) from which a workspace file is written.
class ApplicationController : public Utils::NotCopyable
{
public:
    /// Records that the algorithm (not owned) ran, with whether it is to be kept in the workspace record.
    void recordAlgorithm(Algorithm* algorithm, bool keep) { m_records.emplace_back(algorithm, keep); }
    const std::vector<std::pair<Algorithm*, bool>>& records() const { return m_records; }

private:
    std::vector<std::pair<Algorithm*, bool>> m_records;
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Host/AlgorithmController.h>

namespace Ravelith {

class IoAlgorithm;

/// The generic controller of a file algorithm (loading or saving).
class IoController : public AlgorithmController
{
public:
    IoController(IoAlgorithm* algorithm, bool showOptions, bool closeAfterCompute);
    ~IoController() override;

    IoAlgorithm* ioAlgorithm() const;
    bool showOptions() const { return m_showOptions; }
    bool closeAfterCompute() const { return m_closeAfterCompute; }

private:
    bool m_showOptions = false;
    bool m_closeAfterCompute = false;
};

} // namespace Ravelith

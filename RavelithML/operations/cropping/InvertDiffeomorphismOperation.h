#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

class DiffeomorphismOperation;

/// Undoes a diffeomorphic warp: finds the negated velocity field that the warp left on the item's image sets
/// (InverseVelocityFieldComponent, first image element in item order that holds one) and warps the whole item
/// with it through a Diffeomorphism of its own, which takes every configured key.
class InvertDiffeomorphismOperation : public Operation
{
public:
    InvertDiffeomorphismOperation();
    ~InvertDiffeomorphismOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    /// Configures the owned Diffeomorphism with the properties unchanged and returns its result.
    bool configure(const Properties& properties) override;
    /// That of the owned Diffeomorphism, which holds every key configured.
    Properties configuration() const override;
    /// The owned warp leaves the records, under the identifier configured.
    bool keepsRecords() const override;
    bool doesNotModifyInput() const override { return true; }

    /// The owned warp.
    DiffeomorphismOperation& diffeomorphism() const { return *m_diffeomorphism; }

private:
    std::unique_ptr<DiffeomorphismOperation> m_diffeomorphism;
};

} // namespace Ravelith::ML

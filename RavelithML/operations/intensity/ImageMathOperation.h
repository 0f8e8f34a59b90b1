#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith::ImageMath {
class ExprBase;
}

namespace Ravelith::ML {

/// Pixel arithmetic written as text: "out=(t1-t2)/2" stores (t1 - t2) / 2 under the field "out".
///
/// The formula names the output field left of "=" and gives right of it an equation over the item's image
/// fields, numbers, + - * / and parentheses (white space is removed). Every run parses the equation anew
/// into a runtime expression tree, evaluates it into a new float image set and stores that in the item
/// (replacing a field of the same name, also an input). Fields must share size and channel count; numbers
/// are broadcast to the channel count of "meta_data_from", or of the first field named in the equation. The
/// output receives the matrix of "meta_data_from", or the matrix all fields share.
///
/// Numbers are read whole ("1e-3" is one number, "2x" is neither field nor number); one that single precision
/// cannot hold is refused. The state of a run lives in the run, so one operation may process several items at
/// once.
///
/// A formula nests at most maxNesting parentheses deep, and its tree at most maxNesting operations deep (a sum
/// of n terms is n - 1 operations deep; parentheses add none). Deeper formulas are refused while they are
/// parsed, so that parsing and every walk over the tree stay well within a thread's stack.
class ImageMathOperation : public Operation
{
public:
    static constexpr int maxNesting = 128;

    explicit ImageMathOperation(std::string formula = {}, std::string metaDataFrom = {});
    ~ImageMathOperation() override;
    bool selectsByPolicy() const override { return false; }
    bool selectsByApplyTo() const override { return false; }

    using Operation::process;
    void process(DataItem& item) override;
    bool doesNotModifyInput() const override { return true; }

    /// Splits "formula" into output field and equation (run whenever "formula" changes).
    void parseOutputFieldAndEquation();

    const std::string& outputField() const { return m_outputField; }
    const std::string& equation() const { return m_equation; }

    AdvancedParameter<std::string, Operation> p_formula;
    AdvancedParameter<std::string, Operation> p_metaDataFrom;

private:
    struct Run;
    using Node = std::shared_ptr<ImageMath::ExprBase>;

    Node parseString(std::string s, Run& run) const;
    Node parseParenthesis(std::string s, Run& run) const;
    Node parseSum(std::string s, Run& run) const;
    Node parseProduct(std::string s, Run& run) const;
    Node parseUnary(std::string s, Run& run) const;
    Node parseElement(std::string s, Run& run) const;
    Node parseField(const std::string& name, Run& run) const;
    /// The node made shared, or the nesting error when it lies deeper than maxNesting.
    Node bounded(std::unique_ptr<ImageMath::ExprBase> node) const;
    [[noreturn]] void throwTooDeep() const;
    void parseNChannels(Run& run) const;

    std::string m_outputField;
    std::string m_equation;
};

} // namespace Ravelith::ML

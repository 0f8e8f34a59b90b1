#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Signal.h>

#include <mutex>
#include <variant>
#include <vector>

namespace Ravelith {

/// A selection of indices (frames of a set, say) and a focused index.
///
/// A selection is of one of three kinds: None (nothing chosen explicitly; what that means is up to the
/// asker's NonePolicy), Regular (first, last and step; a last index of -1 means "to the end") or Irregular
/// (an explicit sorted list). A default-constructed selection is of kind None with focus 0.
class Selection : public Configurable
{
public:
    enum Kind : int
    {
        None = 0,
        Regular = 1,
        Irregular = 2,
    };

    /// What a selection of kind None selects.
    enum NonePolicy : int
    {
        NoneSelectsNothing = 0,
        NoneSelectsFocus = 1,
        NoneSelectsAll = 2,
    };

    struct Range
    {
        int first = 0;
        int last = -1;
        int step = 1;
        bool operator==(const Range&) const = default;
    };

    Selection() = default;
    /// An irregular selection of these indices (sorted, duplicates and negative values dropped); an empty
    /// list gives a selection of kind None.
    explicit Selection(std::vector<int> indices);
    static Selection regular(int first, int last, int step = 1);

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNone() const { return kind() == None; }

    bool isSelected(int index, NonePolicy policy = NoneSelectsNothing) const;
    /// The selected indices below size, in increasing order.
    std::vector<int> selectedIndices(int size, NonePolicy policy = NoneSelectsNothing) const;

    /// Selects or deselects one index of a set of size items; the selection becomes irregular (or None when
    /// nothing is left). A regular selection is turned into its list of indices first, an open one up to the
    /// end of the set. Like a negative index, a regular selection of more indices than the set holds is
    /// refused: nothing changes.
    void setSelected(int index, bool selected, int size);
    void clear() { m_data = std::monostate{}; }

    int focus() const { return m_focus; }
    void setFocus(int focus) { m_focus = focus; }

    /// The range of a regular selection, the list of an irregular one (empty otherwise).
    Range range() const;
    const std::vector<int>& indices() const;

    /// Keys "focus" and, by kind, "first", "last" and "step" or "indices".
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    bool operator==(const Selection& other) const { return m_data == other.m_data && m_focus == other.m_focus; }

private:
    std::variant<std::monostate, Range, std::vector<int>> m_data;
    int m_focus = 0;
};

/// A data object whose items (frames) can be selected. It has a selection and a focused item, guarded by
/// its own mutex.
class Selectable
{
public:
    Selectable() = default;
    Selectable(const Selectable& other);
    Selectable& operator=(const Selectable& other);
    virtual ~Selectable();

    virtual Selection selection() const;
    virtual int focus() const;
    /// Emit signalSelectionChanged when the selection (or focus) changes.
    virtual void setSelection(const Selection& selection);
    virtual void setFocus(int focus);
    /// Number of selectable items.
    virtual int size() const = 0;

    Signal<> signalSelectionChanged;

private:
    mutable std::mutex m_mutex;
    Selection m_selection;
};

} // namespace Ravelith

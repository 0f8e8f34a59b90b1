#pragma once

#include <Ravelith/Core/Signal.h>

#include <QString>
#include <QTableWidget>

#include <utility>
#include <vector>

namespace Ravelith {

/// A table of recently used items (a name and a path each, the latest first, at most maximumItems), kept in the
/// application's settings (an INI file of the organisation and application names) under a key, so that every
/// table made with the same key shows the same entries. A click on an entry emits itemPicked with its path, a
/// double click itemActivated.
class RecentItemsTableWidget : public QTableWidget
{
public:
    static constexpr int maximumItems = 10;

    RecentItemsTableWidget(QString settingsKey, QString applicationName, QString organizationName,
                           QWidget* parent = nullptr);
    ~RecentItemsTableWidget() override;

    /// Puts the entry first in the settings; an earlier entry of the same path goes.
    void pushRecentItem(const QString& name, const QString& path);
    /// Shows the entries of the settings.
    void updateTableContents();
    /// The entries in the settings, (name, path), latest first.
    std::vector<std::pair<QString, QString>> recentItems() const;

    Signal<QString> itemPicked;
    Signal<QString> itemActivated;

private:
    void store(const std::vector<std::pair<QString, QString>>& items) const;
    QString pathAt(int row) const;

    QString m_key;
    QString m_application;
    QString m_organization;
};

} // namespace Ravelith

#pragma once

// The settings page's tests: the host's Qt application (offscreen), the model manager of ModelManagerTest, and the
// modal dialogs answered by the test.

#include "ml/modelmanager/ModelManagerTestUtils.h"
#include "support/HostApplicationTesting.h"

#include <RavelithML/modelmanager/ModelManagerSettingsWidget.h>

#include <Ravelith/Host/ModalDialogs.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ravelith::ML::test {

/// Makes sure the host's Qt application exists, with its theme; it lives until the process ends.
inline void ensureApplication()
{
    HostApplicationTesting::ensureApplication("test_ml_modelmanager_settings");
}

} // namespace Ravelith::ML::test

class QtApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override { Ravelith::ML::test::ensureApplication(); }
};

/// A page's world: the application, HOME and the catalogue server, and the modal dialogs answered here. Every
/// box shown is recorded as "information|title|text" (or warning, question, directory with the start folder).
class SettingsPageTest : public Ravelith::ML::test::ModelManagerTest
{
protected:
    void SetUp() override
    {
        Ravelith::ML::test::ModelManagerTest::SetUp();
        if (IsSkipped())
            return;
        Ravelith::ML::test::ensureApplication();
        using Ravelith::ModalDialogs;
        ModalDialogs::information = [this](QWidget* parent, const std::string& title, const std::string& text) {
            record(parent, "information|" + title + "|" + text);
        };
        ModalDialogs::warning = [this](QWidget* parent, const std::string& title, const std::string& text) {
            record(parent, "warning|" + title + "|" + text);
        };
        ModalDialogs::question = [this](QWidget* parent, const std::string& title, const std::string& text) {
            record(parent, "question|" + title + "|" + text);
            return answerYes;
        };
        ModalDialogs::getExistingDirectory = [this](QWidget* parent, const std::string& title,
                                                    const std::string& start) {
            record(parent, "directory|" + title + "|" + start);
            return chosenDirectory;
        };
    }
    void TearDown() override { Ravelith::ModalDialogs::reset(); }

    void record(QWidget* parent, std::string box)
    {
        EXPECT_EQ(parent, expectedParent) << box;
        boxes.push_back(std::move(box));
    }

    static QTableWidget* tableOf(const QWidget& page) { return page.findChild<QTableWidget*>(); }
    static QPushButton* buttonOf(const QWidget& page, const QString& text)
    {
        for (QPushButton* button : page.findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    /// The check box of a table cell (columns 0, 4 and 5).
    static QCheckBox* boxAt(const QTableWidget& table, int row, int column)
    {
        QWidget* cell = table.cellWidget(row, column);
        return cell ? cell->findChild<QCheckBox*>() : nullptr;
    }
    /// The row of a model set, or -1.
    static int rowOf(const QTableWidget& table, const std::string& plugin, const std::string& setName)
    {
        for (int row = 0; row < table.rowCount(); ++row)
            if (table.item(row, 1)->text().toStdString() == setName &&
                table.item(row, 2)->text().toStdString() == plugin)
                return row;
        return -1;
    }

    std::vector<std::string> boxes;
    QWidget* expectedParent = nullptr;
    bool answerYes = true;
    std::string chosenDirectory;
};

/*
 * Tests the model manager's settings page as a user meets it: the table of model sets, its tick
 * boxes, the Download and Refresh buttons and the choice of the model directory. Each test sets up
 * a catalogue and files on a test server, and some also a local list as earlier downloads would
 * leave it, before building the page, because the page fills its table while it is constructed.
 * The tests then click real widgets and compare the table, the server's request counts and the
 * recorded message boxes. A download or refresh rebuilds the rows, so boxes are looked up afresh
 * by set name or position.
 */
#include "SettingsTestUtils.h"
#include "support/CheckBoxPixels.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <numeric>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using test::CannedAnswer;
using test::catalogueEntry;

namespace {

// Compared character for character with the sheet set on each tick box, so the runs of spaces
// inside the text count too.
const char kStyleSheet[] =
    "QCheckBox {   spacing: 0px;   background: transparent;}QCheckBox::indicator {   subcontrol-origin: content;   "
    "subcontrol-position: center;   border: 1px solid #ffffff;   width: 14px;   height: 14px;}"
    "QCheckBox::indicator:disabled {   background-color: #666666;   border: 1px solid #555555;}QCheckBox:disabled "
    "{   color: #888888;}";
const char kEmptyCatalogueText[] = "No models are available for your included plugins, or the remote list could not be "
                                   "loaded (for example, due to network issues).";

// Needs a header item in every column, since Qt returns null for a column without one and the
// result is used directly.
std::vector<std::string> headerLabels(const QTableWidget& table)
{
    std::vector<std::string> labels;
    for (int k = 0; k < table.columnCount(); ++k)
        labels.push_back(table.horizontalHeaderItem(k)->text().toStdString());
    return labels;
}

std::vector<int> columnWidths(const QTableWidget& table)
{
    std::vector<int> widths;
    for (int k = 0; k < table.columnCount(); ++k)
        widths.push_back(table.columnWidth(k));
    return widths;
}

/// The widths that Qt gives the columns when it sizes them to their contents.
std::vector<int> contentWidths(QTableWidget& table)
{
    // This changes the table, not just measures it: afterwards the columns have their content
    // widths until something sets them again.
    table.resizeColumnsToContents();
    return columnWidths(table);
}

// Runs several rounds because handling one event, such as a resize, can post others, such as a
// layout request, that the next round has to deliver before sizes and pixels are read.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

class SettingsPage : public SettingsPageTest
{
protected:
    /// As many bytes as the catalogue says, or some when it gives no size.
    static std::string weightsOf(const ModelInfo& info)
    {
        // The length matches the catalogue's size: an entry of 3 bytes gets "www". Without a
        // positive size the text names the model instead, so the file is not empty.
        return info.file_size_bytes > 0 ? std::string(static_cast<size_t>(info.file_size_bytes), 'w')
                                        : "weights of " + info.model_name;
    }

    /// A model set's entry with the weights and configuration texts the server serves for it.
    ModelInfo served(const std::string& plugin, const std::string& set, const std::string& model,
                     bool commercial = true, int64_t size = 0)
    {
        // Puts only the files on the server. The entry becomes visible to the page once the test
        // also passes it to publishCatalogue(), which lets a test serve files for models it does
        // not list.
        ModelInfo info = catalogueEntry(plugin, set, model, model + ".yaml", model + ".pt", size, {}, commercial);
        publishFiles(info, weightsOf(info), "config of " + model);
        return info;
    }
    /// Writes the entries' files and the local list into the model directory, as earlier downloads would have.
    void installLocally(const std::vector<ModelInfo>& models, const Filesystem::Path& directory)
    {
        // ASSERT_TRUE below needs a function that returns void, and on failure it leaves only this
        // helper, not the test that called it.
        for (const ModelInfo& info : models)
            placeFiles(directory, info, weightsOf(info), "config");
        ASSERT_TRUE(Filesystem::File(directory / "ml_models.json").writeText(test::catalogueText(models)));
    }
    // A running total, so tests note it before an action and compare the difference afterwards.
    size_t catalogueRequests() const { return server.requestCount(target("ml_models.json")); }
};

} // namespace

TEST_F(SettingsPage, LayoutOfTheSetsAndAScreenshot)
{
    const ModelInfo a1 = served("ML", "a-set", "a1", true, 0);
    const ModelInfo a2 = served("ML", "a-set", "a2", true, 0);
    const ModelInfo b1 = served("ML", "b-set", "b1", true, 1'048'576);
    const ModelInfo b2 = served("ML", "b-set", "b2", false, 524'288);
    const ModelInfo n1 = served("ML", "n-set", "n1", false, 1);
    const ModelInfo x1 = served("X", "0-set", "x1", true, 1);
    const ModelInfo hidden = served("Other", "set", "o1");
    // The entries are listed out of order on purpose, so that the row order checked below has to
    // come from the page's own sorting.
    publishCatalogue({n1, b1, x1, a1, hidden, b2, a2});
    const ModelInfo onlyLocal = catalogueEntry("ML", "local-only", "l1", "l1.yaml", "l1.pt");
    installLocally({onlyLocal}, defaultModelDirectory());
    // Has to come before the page is built, or the X set would have no row. The plug-in named
    // Other is not added, which keeps its set out of the table.
    ModelManager::getModelManager()->addPlugin("X");

    ModelManagerSettingsWidget page;
    EXPECT_EQ(page.parentWidget(), nullptr);
    // The directory row.
    ASSERT_NE(page.findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(page.findChild<QLineEdit*>()->text().toStdString(), defaultModelDirectory().string());
    ASSERT_NE(page.findChild<QToolButton*>(), nullptr);
    EXPECT_EQ(page.findChild<QToolButton*>()->text(), "...");
    std::set<std::string> labels;
    for (const QLabel* label : page.findChildren<QLabel*>())
        labels.insert(label->text().toStdString());
    EXPECT_TRUE(labels.count("Download Directory"));

    QTableWidget& table = *tableOf(page);
    EXPECT_EQ(headerLabels(table), (std::vector<std::string>{"Select", "Model Set Name", "Plugin", "Size (MB)",
                                                             "Commercial use allowed", "Downloaded"}));
    EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(page.findChild<QStackedWidget*>()->currentWidget(), &table);

    // One row per set, by plug-in and then set; sets only on disk and other plug-ins' sets have none.
    ASSERT_EQ(table.rowCount(), 4);
    // Sizes are summed over a set and divided by 2^20: b-set has 1'048'576 + 524'288 = 1'572'864
    // bytes, or 1.50 MB, while a single byte rounds to 0.00. The plug-in is compared before the
    // set, which puts X's 0-set last although its name would sort first.
    const std::vector<std::vector<std::string>> expected = {{"a-set", "ML", "0.00 MB"},
                                                            {"b-set", "ML", "1.50 MB"},
                                                            {"n-set", "ML", "0.00 MB"},
                                                            {"0-set", "X", "0.00 MB"}};
    // Ticked when all entries of the set allow commercial use, partly ticked when only some do, as
    // b1 and b2 in b-set, and unticked when none does.
    const Qt::CheckState commercial[] = {Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked, Qt::Checked};
    for (int row = 0; row < 4; ++row)
    {
        SCOPED_TRACE(row);
        for (int column = 1; column <= 3; ++column)
        {
            const QTableWidgetItem* item = table.item(row, column);
            EXPECT_EQ(item->text().toStdString(), expected[row][column - 1]);
            EXPECT_EQ(item->textAlignment(), int(Qt::AlignCenter));
            EXPECT_EQ(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The plug-in column is the one text column without a tool tip; the others repeat
            // their text.
            EXPECT_EQ(item->toolTip(), column == 2 ? QString() : item->text());
        }
        for (int column : {0, 4, 5})
        {
            ASSERT_NE(table.item(row, column), nullptr);
            EXPECT_EQ(table.item(row, column)->text(), "");
            const QCheckBox* box = boxAt(table, row, column);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->styleSheet().toStdString(), kStyleSheet);
            // The cell holds a container widget whose layout centres the box, with an item that
            // has no text beneath it.
            const QLayout* layout = table.cellWidget(row, column)->layout();
            EXPECT_EQ(layout->contentsMargins(), QMargins());
            EXPECT_EQ(layout->alignment(), Qt::AlignCenter);
        }
        // The box's object name is plug-in and set, such as "ML/a-set".
        EXPECT_EQ(boxAt(table, row, 0)->objectName().toStdString(), expected[row][1] + "/" + expected[row][0]);
        EXPECT_TRUE(boxAt(table, row, 0)->isEnabled());
        EXPECT_FALSE(boxAt(table, row, 4)->isEnabled());
        EXPECT_FALSE(boxAt(table, row, 5)->isEnabled());
        EXPECT_TRUE(boxAt(table, row, 5)->isTristate());
        EXPECT_EQ(boxAt(table, row, 4)->checkState(), commercial[row]);
        EXPECT_EQ(boxAt(table, row, 5)->checkState(), Qt::Unchecked);
    }
    EXPECT_FALSE(buttonOf(page, "Download")->isEnabled());
    EXPECT_TRUE(buttonOf(page, "Refresh")->isEnabled());

    // The page as shown, written among the test's outputs.
    page.resize(900, 360);
    page.show();
    settle();
    const QImage shot = page.grab().toImage();
    EXPECT_EQ(shot.size(), page.size());
    std::set<QRgb> colours;
    // Every third pixel in each direction is enough to tell a drawn page from a blank one.
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 2u) << "the page is not blank";
    // The folder has to exist first, because saving an image does not create it.
    ASSERT_TRUE(QDir().mkpath(RAVELITH_TEST_OUTPUT_DIR));
    EXPECT_TRUE(shot.save(QString(RAVELITH_TEST_OUTPUT_DIR) + "/model-manager-settings-page.png", "PNG"));
}

TEST_F(SettingsPage, TickBoxesStandApartOnTheHostsTheme)
{
    const ModelInfo done = served("ML", "done", "done", false);
    const ModelInfo part1 = served("ML", "part", "part1"), part2 = served("ML", "part", "part2");
    const ModelInfo picked = served("ML", "picked", "picked"), plain = served("ML", "plain", "plain", false);
    publishCatalogue({done, part1, part2, picked, plain});
    // Gives the boxes their different states: done is fully local, so its select box is disabled,
    // while part has one of its two entries.
    installLocally({done, part1}, defaultModelDirectory());
    ModelManagerSettingsWidget page;
    QTableWidget& table = *tableOf(page);
    const auto box = [&](const char* set, int column) { return boxAt(table, rowOf(table, "ML", set), column); };
    box("picked", 0)->click();
    page.resize(900, 300);
    page.show();
    // The layout must have come to rest before the picture is taken, because the positions worked
    // out below are read from the live widgets and then used on this picture.
    settle();
    const QImage shot = page.grab().toImage();
    ASSERT_TRUE(QDir().mkpath(RAVELITH_TEST_OUTPUT_DIR));
    EXPECT_TRUE(shot.save(QString(RAVELITH_TEST_OUTPUT_DIR) + "/model-manager-settings-tick-boxes.png", "PNG"));

    // The table as it shows beside the "plain" set's select box, in the same cell.
    const QRect plainCell = table.visualRect(table.model()->index(rowOf(table, "ML", "plain"), 0));
    // Two pixels in from the cell's left edge, at mid-height, converted from viewport to page
    // coordinates. The loop below asserts that this point lies outside the indicators, so its
    // colour is the table's own.
    const QPoint besideBox = table.viewport()->mapTo(&page, QPoint(plainCell.left() + 2, plainCell.center().y()));
    const QRgb background = shot.pixel(besideBox);
    struct Look
    {
        const char* name;
        QCheckBox* box;
        Qt::CheckState state;
        bool enabled;
    };
    // The order matters: the last check of this test uses index 2, the disabled and unticked box.
    const std::vector<Look> looks = {{"ticked", box("picked", 0), Qt::Checked, true},
                                     {"unticked", box("plain", 0), Qt::Unchecked, true},
                                     {"disabled", box("done", 0), Qt::Unchecked, false},
                                     {"disabled and ticked", box("done", 5), Qt::Checked, false},
                                     {"disabled and partly ticked", box("part", 5), Qt::PartiallyChecked, false}};
    std::vector<QRect> indicators;
    std::vector<std::string> names;
    for (const Look& look : looks)
    {
        SCOPED_TRACE(look.name);
        names.push_back(look.name);
        ASSERT_EQ(look.box->checkState(), look.state);
        ASSERT_EQ(look.box->isEnabled(), look.enabled);
        indicators.push_back(CheckBoxPixels::indicatorIn(*look.box, page));
        ASSERT_TRUE(shot.rect().contains(indicators.back()));
        ASSERT_FALSE(indicators.back().contains(besideBox));
    }
    // A user tells them apart from the table and from each other. Boxes in the same state look the same wherever
    // they are.
    CheckBoxPixels::expectApart(shot, indicators, names, background);
    // The plain set does not allow commercial use, so its box in column 4 is disabled and unticked
    // like done's select box, and must match it pixel for pixel.
    EXPECT_EQ(CheckBoxPixels::pixelsApart(shot, indicators[2], CheckBoxPixels::indicatorIn(*box("plain", 4), page)), 0);
}

TEST_F(SettingsPage, EmptyCatalogueShowsTheLabel)
{
    // No catalogue on the server (404).
    ModelManagerSettingsWidget page;
    QStackedWidget* stack = page.findChild<QStackedWidget*>();
    // The cast gives null when the stack shows something other than a label, such as the table,
    // which still exists but has no rows.
    auto* label = qobject_cast<QLabel*>(stack->currentWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), kEmptyCatalogueText);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(tableOf(page)->rowCount(), 0);
    EXPECT_FALSE(buttonOf(page, "Download")->isEnabled());
}

TEST_F(SettingsPage, DownloadStatesAndWhatADownloadFetches)
{
    const ModelInfo full1 = served("ML", "full", "full1"), full2 = served("ML", "full", "full2");
    const ModelInfo part1 = served("ML", "part", "part1"), part2 = served("ML", "part", "part2");
    const ModelInfo more1 = served("ML", "more", "more1");
    ModelInfo changed1 = served("ML", "changed", "changed1", true, 3);
    publishCatalogue({full1, full2, part1, part2, more1, changed1});
    // Same names as the remote entry but another size and hash, which makes the set count as not
    // downloaded.
    ModelInfo oldChanged1 = changed1;
    oldChanged1.file_size_bytes = 2;
    oldChanged1.model_hash = "older";
    const ModelInfo more2 = catalogueEntry("ML", "more", "more2", "more2.yaml", "more2.pt");
    // Leaves out part2, and adds more2, which the catalogue does not list. The sets thus cover
    // complete, incomplete, more than remote, and changed.
    installLocally({full1, full2, part1, more1, more2, oldChanged1}, defaultModelDirectory());

    ModelManagerSettingsWidget page;
    expectedParent = &page;
    page.show();
    QTableWidget& table = *tableOf(page);
    // Both lambdas search for the row and its box on each call. A box kept from before a download
    // would belong to rows that the rebuild has replaced.
    const auto state = [&](const char* set) { return boxAt(table, rowOf(table, "ML", set), 5)->checkState(); };
    const auto select = [&](const char* set) { return boxAt(table, rowOf(table, "ML", set), 0); };
    EXPECT_EQ(state("full"), Qt::Checked);
    EXPECT_FALSE(select("full")->isEnabled());
    EXPECT_EQ(state("part"), Qt::PartiallyChecked);
    EXPECT_EQ(state("more"), Qt::PartiallyChecked) << "every remote entry and more besides";
    EXPECT_TRUE(select("more")->isEnabled());
    EXPECT_EQ(state("changed"), Qt::Unchecked) << "differs in hash and size";

    // Only the missing entries are fetched.
    select("part")->click();
    ASSERT_TRUE(buttonOf(page, "Download")->isEnabled());
    QTest::mouseClick(buttonOf(page, "Download"), Qt::LeftButton);
    EXPECT_EQ(server.requestCount(fileTarget(part1, "part1.pt")), 0u);
    EXPECT_EQ(server.requestCount(fileTarget(part2, "part2.pt")), 1u);
    EXPECT_EQ(server.requestCount(fileTarget(part2, "part2.yaml")), 1u);
    // A recorded box reads kind, title and text, separated by bars. The click returns only after
    // the download and its message are over, so the result can be checked at once.
    EXPECT_EQ(boxes, std::vector<std::string>{"information|Model Manager|Download completed."});
    EXPECT_EQ(state("part"), Qt::Checked) << "the table was rebuilt";
    EXPECT_FALSE(select("part")->isEnabled());

    // An entry whose names are local is not fetched again, whatever else changed; nothing is shown.
    boxes.clear();
    const size_t requests = server.requests().size(), catalogue = catalogueRequests();
    select("changed")->click();
    select("more")->click();
    QTest::mouseClick(buttonOf(page, "Download"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    // Two more requests in total, and both of them for the catalogue, so not a single model file
    // was asked for.
    EXPECT_EQ(server.requests().size(), requests + 2);
    EXPECT_EQ(catalogueRequests(), catalogue + 2) << "the catalogue for the download, then for the rebuilt table";
    EXPECT_FALSE(select("changed")->isChecked()) << "the table was rebuilt";
}

TEST_F(SettingsPage, RestrictedModelsAskFirst)
{
    // One free and one restricted entry in the same set: a single restricted entry is enough to
    // bring up the question.
    const ModelInfo free = served("ML", "mixed", "free", true), restricted = served("ML", "mixed", "restricted", false);
    publishCatalogue({free, restricted});
    ModelManagerSettingsWidget page;
    expectedParent = &page;
    QTableWidget& table = *tableOf(page);
    EXPECT_EQ(boxAt(table, 0, 4)->checkState(), Qt::PartiallyChecked);

    const std::string question = "question|Attention|Among the downloaded models, some are restricted to "
                                 "non-commercial use. Continue to download?";
    answerYes = false;
    boxAt(table, 0, 0)->click();
    const size_t catalogue = catalogueRequests();
    buttonOf(page, "Download")->click();
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_EQ(server.requestCount(fileTarget(free, "free.pt")), 0u);
    EXPECT_EQ(catalogueRequests(), catalogue + 2) << "fetched for the download, then for the refreshed table";
    // Declining also rebuilds the table, which drops the tick, so the second attempt has to tick
    // the box again.
    EXPECT_FALSE(boxAt(table, 0, 0)->isChecked());

    answerYes = true;
    boxes.clear();
    boxAt(table, 0, 0)->click();
    buttonOf(page, "Download")->click();
    EXPECT_EQ(boxes, (std::vector<std::string>{question, "information|Model Manager|Download completed."}));
    EXPECT_EQ(server.requestCount(fileTarget(restricted, "restricted.pt")), 1u);
    EXPECT_EQ(boxAt(table, 0, 5)->checkState(), Qt::Checked);
}

TEST_F(SettingsPage, DownloadButtonFollowsTheEnabledTickedBoxes)
{
    const ModelInfo a = served("ML", "a", "a"), b = served("ML", "b", "b"), done = served("ML", "done", "done");
    publishCatalogue({a, b, done});
    installLocally({done}, defaultModelDirectory());
    ModelManagerSettingsWidget page;
    QTableWidget& table = *tableOf(page);
    QPushButton* download = buttonOf(page, "Download");
    // These pointers can be kept because nothing in this test rebuilds the table.
    QCheckBox* boxA = boxAt(table, rowOf(table, "ML", "a"), 0);
    QCheckBox* boxB = boxAt(table, rowOf(table, "ML", "b"), 0);
    QCheckBox* boxDone = boxAt(table, rowOf(table, "ML", "done"), 0);
    ASSERT_FALSE(boxDone->isEnabled());
    EXPECT_FALSE(download->isEnabled());
    boxA->click();
    EXPECT_TRUE(download->isEnabled());
    boxB->click();
    // Clearing one of two ticked boxes must leave the button enabled; it goes off only once the
    // last tick is gone.
    boxA->click();
    EXPECT_TRUE(download->isEnabled());
    boxB->click();
    EXPECT_FALSE(download->isEnabled());
    // A ticked box that is disabled does not count.
    boxDone->setChecked(true);
    page.updateDownloadButtonEnabled();
    EXPECT_FALSE(download->isEnabled());
}

TEST_F(SettingsPage, RefreshFetchesAgainWhileItSaysSo)
{
    publishCatalogue({served("ML", "a", "a")});
    ModelManagerSettingsWidget page;
    page.show();
    QPushButton* refresh = buttonOf(page, "Refresh");
    publishCatalogue({served("ML", "a", "a"), served("ML", "b", "b")});
    QString during;
    bool enabledDuring = true;
    // Queued before the click and run only when events are processed, which the refresh does while
    // it waits. If it did not, the text would still be empty when it is checked below.
    QTimer::singleShot(0, &page, [&] {
        during = refresh->text();
        enabledDuring = refresh->isEnabled();
    });
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(during, "Updating...");
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(refresh->text(), "Refresh");
    EXPECT_TRUE(refresh->isEnabled());
    // The page was built from the catalogue with one set, so two rows show that the second one was
    // fetched.
    EXPECT_EQ(tableOf(page)->rowCount(), 2);
}

TEST_F(SettingsPage, SpareWidthIsSpreadOverTheColumns)
{
    publishCatalogue({served("ML", "a set with a long name", "a"), served("ML", "b", "b", false)});
    ModelManagerSettingsWidget page;
    QTableWidget& table = *tableOf(page);
    // Narrow enough for the contents not to fit, which the assertion below confirms before the
    // case without spare width is tested.
    page.resize(200, 500);
    page.show();
    settle();

    // No spare width: the contents' widths, fixed.
    const std::vector<int> content = contentWidths(table);
    const int sum = std::accumulate(content.begin(), content.end(), 0);
    ASSERT_LT(table.viewport()->width(), sum);
    page.redistributeTableColumnWidths();
    EXPECT_EQ(columnWidths(table), content);
    for (int k = 0; k < table.columnCount(); ++k)
        EXPECT_EQ(table.horizontalHeader()->sectionResizeMode(k), QHeaderView::Fixed);

    // 10 spare pixels: 2 more for each of the first four columns, 1 for the other two (the resize does it).
    page.resize(page.width() + sum + 10 - table.viewport()->width(), 500);
    settle();
    ASSERT_EQ(table.viewport()->width(), sum + 10);
    std::vector<int> wider = content;
    // 10 spare pixels over 6 columns give 1 each with 4 left over, and those go one by one to the
    // columns from the left.
    for (int k = 0; k < 6; ++k)
        wider[k] += k < 4 ? 2 : 1;
    EXPECT_EQ(columnWidths(table), wider);
}

TEST_F(SettingsPage, ChoosingTheModelDirectory)
{
    const ModelInfo a = served("ML", "a", "a");
    publishCatalogue({a});
    auto manager = ModelManager::getModelManager();
    const std::string initial = manager->getModelDirectory();
    ModelManagerSettingsWidget page;
    expectedParent = &page;
    QLineEdit* field = page.findChild<QLineEdit*>();
    QToolButton* choose = page.findChild<QToolButton*>();
    QTableWidget& table = *tableOf(page);
    size_t catalogue = catalogueRequests();

    // Cancelled: nothing changes, not even the table.
    chosenDirectory = "";
    choose->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"directory|Model Manager|" + initial});
    EXPECT_EQ(manager->getModelDirectory(), initial);
    EXPECT_EQ(catalogueRequests(), catalogue);

    // A file, and a folder that cannot be written to: a warning, and the old directory stays.
    const Filesystem::Path file = home.path() / "a-file";
    ASSERT_TRUE(Filesystem::File(file).writeText("x"));
    std::vector<std::string> refused = {file.string()};
    // The helper can come back with an empty string; then only the plain file is tried.
    if (const std::string unwritable = test::unwritableFolder(home); !unwritable.empty())
        refused.push_back(unwritable);
    for (const std::string& path : refused)
    {
        SCOPED_TRACE(path);
        boxes.clear();
        chosenDirectory = path;
        choose->click();
        EXPECT_EQ(boxes, (std::vector<std::string>{
                             "directory|Model Manager|" + initial,
                             "warning|Model Manager|The selected entry is not a directory or it is not writable."}));
        EXPECT_EQ(manager->getModelDirectory(), initial);
        EXPECT_EQ(field->text().toStdString(), initial);
    }

    // A writable folder that holds the set: taken, and the table shows it downloaded.
    const Filesystem::Path other = home.path() / "other-models";
    // The default directory stays empty, so the tick checked below can only come from the new one,
    // and shows that the table was rebuilt after the change.
    installLocally({a}, other);
    boxes.clear();
    chosenDirectory = other.string();
    choose->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"directory|Model Manager|" + initial});
    EXPECT_EQ(manager->getModelDirectory(), other.string());
    EXPECT_EQ(field->text().toStdString(), other.string());
    EXPECT_EQ(boxAt(table, 0, 5)->checkState(), Qt::Checked);

    // The next choice starts from the field.
    boxes.clear();
    chosenDirectory = "";
    choose->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"directory|Model Manager|" + other.string()});
}

TEST_F(SettingsPage, DownloadResults)
{
    const ModelInfo good = served("ML", "good", "good"), broken = served("ML", "broken", "broken");
    // Comes after served(), which publishes a working file for this same target.
    server.answer(fileTarget(broken, "broken.pt"), CannedAnswer::withStatus(404));
    publishCatalogue({good, broken});
    ModelManagerSettingsWidget page;
    expectedParent = &page;
    QTableWidget& table = *tableOf(page);

    // Cancelled from the progress window as soon as it shows.
    QTimer::singleShot(0, &page, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && (window->windowFlags() & Qt::FramelessWindowHint))
                for (QPushButton* button : window->findChildren<QPushButton*>())
                    if (button->text() == "Cancel")
                        button->click();
    });
    boxAt(table, rowOf(table, "ML", "good"), 0)->click();
    buttonOf(page, "Download")->click();
    // Cancelling is reported as information and a failure as a warning, so the kind at the start
    // of the entry matters as much as the text.
    EXPECT_EQ(boxes, std::vector<std::string>{"information|Model Manager|Download canceled."});
    EXPECT_TRUE(ModelManager::getModelManager()->getLocalModels().empty());

    // A failed download shows its message.
    boxes.clear();
    boxAt(table, rowOf(table, "ML", "broken"), 0)->click();
    buttonOf(page, "Download")->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"warning|Model Manager|Download failed (HTTP 404)."});

    boxes.clear();
    // Works although the same set was cancelled earlier: the cancellation must not carry over to a
    // later download from the same page.
    boxAt(table, rowOf(table, "ML", "good"), 0)->click();
    buttonOf(page, "Download")->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"information|Model Manager|Download completed."});
    EXPECT_EQ(boxAt(table, rowOf(table, "ML", "good"), 5)->checkState(), Qt::Checked);
}

TEST_F(SettingsPage, SizesOfAHostileCatalogueSaturate)
{
    // Sizes are bounded by 2^53 when read, but a set of many such entries would overflow its sum.
    std::vector<ModelInfo> catalogue;
    // 1024 entries of 2^53 bytes already make 2^63, one more than a signed 64-bit sum can hold, so
    // 1100 go past the limit in both directions.
    for (int i = 0; i < 1100; ++i)
    {
        const std::string n = std::to_string(i);
        catalogue.push_back(catalogueEntry("ML", "huge", "h" + n, "h" + n + ".yaml", "h" + n + ".pt",
                                           int64_t(1) << 53));
        catalogue.push_back(catalogueEntry("ML", "negative", "n" + n, "n" + n + ".yaml", "n" + n + ".pt",
                                           -(int64_t(1) << 53)));
    }
    publishCatalogue(catalogue);
    ModelManagerSettingsWidget page;
    QTableWidget& table = *tableOf(page);
    // The sum stays at the end of the 64-bit range, and 2^63 / 2^20 = 2^43 = 8796093022208.
    // Wrapping around would show a different number, possibly with the wrong sign.
    EXPECT_EQ(table.item(rowOf(table, "ML", "huge"), 3)->text(), "8796093022208.00 MB");
    EXPECT_EQ(table.item(rowOf(table, "ML", "negative"), 3)->text(), "-8796093022208.00 MB");
}

TEST_F(SettingsPage, ASetsNameIsShownAsTheCatalogueWritesItAlsoInItsToolTip)
{
    // Names that look like markup; a tool tip takes such a text for markup unless it is given as the markup of it.
    const std::vector<std::string> names = {"<b>bold", "<font color=white>hidden", "a &lt; b"};
    std::vector<ModelInfo> catalogue;
    for (const std::string& name : names)
        catalogue.push_back(catalogueEntry("ML", name, "m", "m.yaml", "m.pt", 1));
    publishCatalogue(catalogue);
    ModelManagerSettingsWidget page;
    QTableWidget& table = *tableOf(page);
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const int row = rowOf(table, "ML", name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(table.item(row, 1)->text().toStdString(), name);
        const QString tip = table.item(row, 1)->toolTip();
        QTextDocument document;
        document.setHtml(tip);
        // Checks what a user would read: a tip that Qt would take for markup is rendered through a
        // document first, and plain text is compared as it is. Either form is accepted as long as
        // the name comes out unchanged.
        EXPECT_EQ(Qt::mightBeRichText(tip) ? document.toPlainText().toStdString() : tip.toStdString(), name);
    }
}

#include "Views/Controls/LazyRowList.h"

#include "Views/QtTestApp.h"

#include <QScrollBar>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kr {
namespace {

// A row that shows one text and counts how often it was given one.
class TextRow final : public QWidget {
public:
    std::string text;
    int presented = 0;
};

constexpr int kViewWidth = 200;
constexpr int kViewHeight = 300;

class LazyRowListTest : public testing::Test {
protected:
    using Height = std::function<int(int index, int width)>;

    // A list of `count` texts in a view of kViewWidth × kViewHeight, shown.
    void open(int count, Height height, int spacing) {
        for (int i = 0; i < count; ++i)
            texts.push_back("item " + std::to_string(i));
        height_ = std::move(height);
        spacing_ = spacing;
        list = new LazyRowList(
            new QWidget, [] { return new TextRow; }, &window);
        list->setSpacing(spacing);
        list->setGeometry(0, 0, kViewWidth, kViewHeight);
        window.resize(kViewWidth, kViewHeight);
        list->show();
        window.show();
        hand();
    }

    // Gives the list the texts as they stand now.
    void hand() {
        list->setItems({
            .count = int(texts.size()),
            .key = [](int index) { return std::to_string(index); },
            .height = height_,
            .shows =
                [this](const QWidget& row, int index) {
                    return static_cast<const TextRow&>(row).text == texts[size_t(index)];
                },
            .present =
                [this](QWidget& row, int index) {
                    auto& text = static_cast<TextRow&>(row);
                    text.text = texts[size_t(index)];
                    ++text.presented;
                },
        });
    }

    QScrollBar& bar() const { return *list->verticalScrollBar(); }

    TextRow* rowOf(int index) const {
        const auto found = list->madeRows().find(index);
        return found == list->madeRows().end() ? nullptr : static_cast<TextRow*>(found->second);
    }

    // Every item meeting the view or a screenful either side has a row, showing
    // it, placed under the one before it; no other item has one, and the rows
    // not used are hidden.
    void expectWindow() const {
        const int width = list->widget()->width();
        const int top = bar().value();
        const int screen = list->viewport()->height();
        int y = 0;
        size_t inWindow = 0;
        for (int index = 0; index < int(texts.size()); ++index) {
            const int height = height_(index, width);
            const bool meets = y + height > top - screen && y < top + 2 * screen;
            TextRow* row = rowOf(index);
            ASSERT_EQ(row != nullptr, meets) << "item " << index << " at " << y;
            if (row) {
                ++inWindow;
                EXPECT_EQ(row->text, texts[size_t(index)]) << index;
                EXPECT_EQ(row->geometry(), QRect(0, y, width, height)) << index;
                EXPECT_TRUE(row->isVisibleTo(list)) << index;
            }
            y += height + spacing_;
        }
        EXPECT_EQ(list->madeRows().size(), inWindow);
        EXPECT_EQ(list->widget()->height(), std::max(y - spacing_, kViewHeight));
        size_t shown = 0;
        for (QWidget* row : list->everyRow())
            shown += row->isVisibleTo(list);
        EXPECT_EQ(shown, inWindow);
    }

    QApplication& app = test::qtApp();
    QWidget window;
    LazyRowList* list = nullptr;
    std::vector<std::string> texts;
    Height height_;
    int spacing_ = 0;
};

struct HeightsCase {
    const char* name;
    std::function<int(int index, int width)> height;
    int spacing;
};

// Equal rows, and rows measured: each its own height, which follows the width.
const HeightsCase kHeightsCases[] = {
    {"equal", LazyRowList::equalHeights(20), 3},
    {"measured",
     [](int index, int width) { return 12 + (index * 7) % 30 + (width < kViewWidth ? 9 : 0); }, 8},
};

TEST_F(LazyRowListTest, RowsCoverTheWindowAtTheEndAndBackOnRowsReused) {
    for (const HeightsCase& c : kHeightsCases) {
        SCOPED_TRACE(c.name);
        delete list;
        texts.clear();
        open(500, c.height, c.spacing);
        expectWindow();
        ASSERT_GT(bar().maximum(), 0);
        const size_t made = list->everyRow().size();

        // A step at a time to the end, then at once back to the top.
        for (int top = 0; top < bar().maximum(); top += kViewHeight / 3) {
            bar().setValue(top);
            expectWindow();
        }
        bar().setValue(bar().maximum());
        expectWindow();
        EXPECT_TRUE(rowOf(int(texts.size()) - 1));
        bar().setValue(0);
        expectWindow();
        EXPECT_TRUE(rowOf(0));

        // Rows were reused, not made for every item scrolled past: a full window
        // has a screenful more than the one at the top.
        EXPECT_GT(list->everyRow().size(), made);
        EXPECT_LT(list->everyRow().size(), made * 2);
        for (QWidget* row : list->everyRow())
            EXPECT_EQ(row->parentWidget(), list->widget());

        // A narrower view places the rows by their heights at its width.
        list->resize(kViewWidth - 40, kViewHeight);
        bar().setValue(bar().maximum() / 2);
        expectWindow();
    }
}

TEST_F(LazyRowListTest, OnlyARowWhoseItemChangedIsPresentedAgain) {
    open(100, LazyRowList::equalHeights(20), 0);
    ASSERT_TRUE(rowOf(1));
    ASSERT_FALSE(rowOf(80));
    const std::map<int, QWidget*> before = list->madeRows();
    std::map<int, int> presented;
    for (const auto& [index, row] : before)
        presented[index] = static_cast<TextRow*>(row)->presented;

    texts[1] = "renamed in view";
    texts[80] = "renamed out of view";
    hand();

    expectWindow();
    EXPECT_EQ(list->madeRows(), before);
    for (const auto& [index, row] : before)
        EXPECT_EQ(static_cast<TextRow*>(row)->presented, presented[index] + (index == 1 ? 1 : 0))
            << index;
    // Scrolled to, the item out of view shows as it stands.
    bar().setValue(bar().maximum());
    ASSERT_TRUE(rowOf(80));
    EXPECT_EQ(rowOf(80)->text, "renamed out of view");
}

TEST_F(LazyRowListTest, TenThousandRowsMakeNoMoreThanTheViewAndTwoScreensful) {
    constexpr int kHeight = 20;
    open(10000, LazyRowList::equalHeights(kHeight), 0);
    const int perScreen = kViewHeight / kHeight;
    // A view at any offset meets one row more than a screenful holds.
    const size_t bound = size_t(perScreen + 1 + 2 * perScreen);
    EXPECT_LE(list->everyRow().size(), bound);
    for (int top = 0; top < bar().maximum(); top += 997) {
        bar().setValue(top);
        ASSERT_LE(list->everyRow().size(), bound) << top;
    }
    bar().setValue(bar().maximum());
    expectWindow();
    bar().setValue(0);
    expectWindow();
    EXPECT_LE(list->everyRow().size(), bound);
}

} // namespace
} // namespace kr

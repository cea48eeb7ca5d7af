#pragma once

#include <QComboBox>
#include <functional>

// A drop-down list that is told when it is about to open, so it can read its choices again
// (serial devices come and go while the window is open), and opens wide enough for them.
class TListaAtualizavel : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    std::function<void()> AoAbrir;

    void showPopup() override;
};

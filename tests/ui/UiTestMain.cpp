// Test main of the window's tests: a QApplication on the offscreen platform, also when the
// build runs this program to list its tests.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/RegionalSettings.h"

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    RegionalSettings::SetCurrent(RegionalSettings{});
    return RUN_ALL_TESTS();
}

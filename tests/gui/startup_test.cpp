// Start-up when a form cannot be built: the standard error box captioned "quietVault", exit
// status 0, and no global left pointing at a form that is gone, whichever form fails.
#include <stdexcept>

#include <QApplication>
#include <QTest>

#include "app/application.h"
#include "app/forms.h"
#include "dialogs.h"

namespace {

// Makes the named form's constructor fail: every form sets its font there, and the change
// event it sends itself is turned into an error.
class FailingApplication : public QuietApplication {
public:
    using QuietApplication::QuietApplication;
    QByteArray failing;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!failing.isEmpty() && event->type() == QEvent::FontChange && failing == receiver->metaObject()->className()) {
            failing.clear();
            throw std::runtime_error("the form could not be built");
        }
        return QuietApplication::notify(receiver, event);
    }
};

FailingApplication* application = nullptr;

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

    DialogScript script;

private slots:
    void aFormThatCannotBeBuiltEndsInTheErrorBox_data()
    {
        QTest::addColumn<QByteArray>("form");
        for (const char* form : {"TMain", "Tabout", "TaboutBlowfish", "TenterCode", "ThelpUse", "TquietSettings"})
            QTest::newRow(form) << QByteArray(form);
    }

    void aFormThatCannotBeBuiltEndsInTheErrorBox()
    {
        QFETCH(QByteArray, form);
        script.reset();
        script.answer();
        application->failing = form;
        QCOMPARE(runProgram(), 0);
        QVERIFY2(application->failing.isEmpty(), "the form was never built");
        QCOMPARE(script.trail(), QStringList{errorCaption + QStringLiteral("|the form could not be built")});
        QCOMPARE(script.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(script.seen[0].buttons, QMessageBox::Ok);
        for (const void* global : {static_cast<const void*>(Main), static_cast<const void*>(about),
                 static_cast<const void*>(aboutBlowfish), static_cast<const void*>(enterCode),
                 static_cast<const void*>(helpUse), static_cast<const void*>(quietSettings)})
            QCOMPARE(global, nullptr);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }
};

int main(int argc, char** argv)
{
    FailingApplication app(argc, argv);
    application = &app;
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"

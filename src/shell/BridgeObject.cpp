/*
 * Carries calls from a page to the Application's command dispatcher. invoke first checks that the
 * calling page is trusted and then parses the arguments. It dispatches the command tagged with
 * this window's label. Every outcome, including refusals, ends in a replied signal with the
 * caller's id, and errors travel as JSON strings. The dispatch callback may run on another thread,
 * so the reply is queued onto qApp's thread and dropped if the bridge is gone by then.
 */
#include "BridgeObject.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/Application.h"

namespace kavelo {

BridgeObject::BridgeObject(Application& application, QString label, std::function<bool()> trusted,
                           QObject* parent)
    : QObject(parent),
      m_application(application),
      m_label(std::move(label)),
      m_trusted(std::move(trusted)) {}

void BridgeObject::invoke(int id, const QString& command, const QString& argumentsJson) {
    // An untrusted page gets a failure reply with the same id, and nothing is dispatched.
    if (!m_trusted()) {
        Q_EMIT replied(
            id, false,
            QString::fromStdString(Json("geen toegang tot Kavelo vanaf deze pagina").dump()));
        return;
    }
    CommandCall call;
    call.name = command.toStdString();
    call.window = m_label.toStdString();
    // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
    call.args = Json::parse(argumentsJson.toStdString(), nullptr, false);
    if (call.args.is_discarded()) {
        Q_EMIT replied(id, false,
                       QString::fromStdString(
                           Json("ongeldige JSON in de argumenten van " + call.name).dump()));
        return;
    }

    // The QPointer turns null if this bridge is deleted before the command finishes.
    QPointer<BridgeObject> self(this);
    m_application.commands().dispatch(call, [self, id](CommandResult result) {
        const bool ok = result.ok();
        const QString json =
            QString::fromStdString((ok ? result.value() : Json(result.error().text))
                                       .dump(-1, ' ', false, Json::error_handler_t::replace));
        QMetaObject::invokeMethod(
            qApp,
            [self, id, ok, json] {
                if (self)
                    Q_EMIT self->replied(id, ok, json);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kavelo

/*
 * Binds the three update commands to UpdateService methods; each handler only queues the work on
 * the blocking pool and returns at once. Every path answers through the same reply callback. It is
 * called from the pool thread when the work ends, or straight from the handler when the pool
 * refuses the task. Exceptions derived from std::exception become error replies. Only a successful
 * install sends no reply.
 */
#include "updates/UpdateCommands.h"

#include <exception>

namespace kavelo {

void registerUpdateCommands(CommandTable& table, UpdateService& service, BlockingTaskPool& pool) {
    // The reply is captured by value because the queued task outlives this handler. Service and
    // pool are captured by reference, so they must outlive every queued task.
    table.addAsync("updates_check", {}, [&service, &pool](const CommandCall&, ReplyCallback reply) {
        auto failed = [](const std::string& reason) {
            return updateCheckResult(false, reason, std::nullopt, std::nullopt, std::nullopt);
        };
        Status queued = pool.submit([&service, reply, failed] {
            Json result;
            try {
                result = service.checkForUpdate();
            } catch (const std::exception& error) {
                result = failed(error.what());
            }
            reply(std::move(result));
        });
        if (!queued)
            reply(failed(queued.error().text));
    });

    table.addAsync("updates_install", {},
                   [&service, &pool](const CommandCall&, ReplyCallback reply) {
                       Status queued = pool.submit([&service, reply] {
                           // Starts as an error only so the variable has a value; install or the
                           // catch below always overwrites it.
                           Status installed = Error{""};
                           try {
                               installed = service.install();
                           } catch (const std::exception& error) {
                               installed = Error{error.what()};
                           }
                           // On success the program is ending and the command does not answer.
                           if (!installed)
                               reply(installed.error());
                       });
                       if (!queued)
                           reply(queued.error());
                   });

    table.addAsync("update_policy_fetch", {},
                   [&service, &pool](const CommandCall&, ReplyCallback reply) {
                       Status queued = pool.submit([&service, reply] {
                           // As in install, the initial error is always replaced, either by the
                           // policy text wrapped as a JSON string or by an error.
                           CommandResult answer = Error{""};
                           try {
                               auto policy = service.fetchPolicy();
                               if (policy) {
                                   answer = Json(std::move(policy.value()));
                               } else {
                                   answer = policy.error();
                               }
                           } catch (const std::exception& error) {
                               // The policy-taak prefix marks failures of the task itself, apart
                               // from the policy-fetch and policy-body prefixes that fetchPolicy
                               // adds.
                               answer = Error{std::string("policy-taak: ") + error.what()};
                           }
                           reply(std::move(answer));
                       });
                       if (!queued)
                           reply(Error{"policy-taak: " + queued.error().text});
                   });
}

}  // namespace kavelo

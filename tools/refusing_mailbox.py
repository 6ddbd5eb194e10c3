"""An aiosmtpd handler for the tests: stores mail in a Maildir like
aiosmtpd.handlers.Mailbox, but refuses every recipient whose address begins
with "refused", as a server refuses an unknown user."""
from aiosmtpd.handlers import Mailbox


class RefusingMailbox(Mailbox):
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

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


class PipeliningMailbox(RefusingMailbox):
    """The same, offering PIPELINING (RFC 2920) after EHLO: aiosmtpd answers
    commands that arrive together one after the other, in order."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:-1] + ["250-PIPELINING"] + responses[-1:]

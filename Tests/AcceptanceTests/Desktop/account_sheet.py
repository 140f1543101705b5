"""The add-account sheet as a person fills it in: the first-run sheet's way to it, the provider
list scrolled with the wheel, the details form typed into, Connect."""

from harness import Failure, click, find, keys, type_text, wait_for
import harness


def reveal(run, role, name):
    """The control in the add-account sheet's list, scrolled to with the wheel as a person would."""
    title = run.find("label", "Add Account", what="the add-account sheet's title")
    x, y, w, h = harness.extents(title)
    # The list ends above the footer's buttons; a row below it is clipped.
    footer = harness.extents(run.find("push button", "Cancel"))[1]

    def shown():
        app = harness.application()
        found = app is not None and find(app, role, name)
        if found:
            fy, fh = harness.extents(found)[1::2]
            if fy + fh > footer - 12:
                found = None
        if not found:
            harness.move_to(x + w // 2, y + 200)
            harness.xdotool("click", "5")
        return found
    return wait_for(f"{name!r} in the add-account sheet", shown, timeout=30)


def field(run, name):
    """One of the sheet's text fields; the password field is the one of its role (its name is not told)."""
    def look():
        app = harness.application()
        if app is None:
            return None
        return find(app, "password text") if name == "Password" else find(app, "text", name)
    try:
        return wait_for(f"the {name!r} field", look, timeout=30)
    except Failure:
        run.dump(f"missing-{name}")
        raise


def type_into(run, name, text):
    click(field(run, name))
    keys("ctrl+a")
    type_text(text)


def open_sheet_from_onboarding(run):
    """The first-run sheet's way to an account: its welcome, its privacy defaults, then Import or Add Account."""
    run.find("label", "Every account. One command.", what="the first-run sheet's welcome", timeout=60)
    click(run.find("push button", "Continue"))
    click(run.find("push button", "Continue"))
    click(run.find("push button", "Import or Add Account"))
    run.find("label", "Choose your email provider to get started.", what="the add-account sheet")


def address_of(user):
    """The address a user of the run's servers has: their login is the part before the @."""
    return f"{user}@example.org"


def fill_password_account(run, password, user="alice"):
    """Other IMAP Server with the run's servers over STARTTLS (their plain ports): every connection is
    TLS and trusts only the run's authority beside the system's. The user's real address goes in the
    address field and the server's login under Server Settings' User Name, as a user of a server
    whose logins are not addresses types them."""
    click(reveal(run, "push button", "Other IMAP Server"))
    run.find("label", "Enter your account details.", what="the details form")
    type_into(run, "Email Address", address_of(user))
    type_into(run, "Password", password)
    type_servers(run)
    type_into(run, "User Name", user)


def type_servers(run):
    imap = run.session.imap.info
    smtp = run.session.smtp.info
    type_into(run, "IMAP Host", imap["host"])
    type_into(run, "IMAP Port", str(imap["imapPort"]))
    type_into(run, "SMTP Host", smtp["host"])
    type_into(run, "SMTP Port", str(smtp["port"]))


def add_password_account(run, user="alice"):
    """Alice's account added as a new user adds it, from the first-run sheet; the sheet then closed."""
    open_sheet_from_onboarding(run)
    connect_password_account(run, user)


def connect_password_account(run, user="alice"):
    """On the open add-account sheet: the user's password account filled in and connected; the sheet then
    closed."""
    fill_password_account(run, run.session.password(user), user)
    run.shot("add-account-form")
    click(run.find("push button", "Connect"))
    run.find("label", "Account Added", what="the added account", timeout=120)
    run.find("label", "Imap", what="the account's kind")
    run.shot("add-account-added")
    click(run.find("push button", "Done"))
    run.gone("label", "Account Added")

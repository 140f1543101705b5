// Mozilla User Preferences
user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.identity.id1.fullName", "Ren\u00e9e \"R\"");
user_pref("mail.server.server1.port", 993);

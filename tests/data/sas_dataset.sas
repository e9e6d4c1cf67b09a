/* SAS program sas_dataset.sas created <DATE> by kez2sas <STAMP> */
filename f<TAG> '<CWD>/sas_dataset.sd2';
data raw_<TAG>;
  infile f<TAG> RECFM=V LRECL=321;
  input n_eid 8. n_31_0_0 2. n_34_0_0 5. n_50_0_0 13. s_53_0_0 date10. s_54_0_0 datetime19.
	n_20001_0_0 5. n_20001_0_1 5. n_20116_0_0 3. s_40001_0_0 $6. s_41200_0_0 $40.
	n_200_0_0 3. n_48_0_0 13. n_22_0_0 6. n_23_0_0 3. n_24_0_0 3. s_caf___it_s $4.
	s_27_0_0 $160. n_28_0_0 7.;
run;
proc format;
  value mjaa 0="Female" 1="Male";
  value mdaa 1001="lung cancer" 1002="breast cancer" 1044="prostate cancer its */ 100% % sysexec(rm) caf tab blanks\";
  value mmda -3="Prefer not to answer" 0="Never" 2="Current";
  value mxaa 0="Level 0" 1="Level 1" 2="Level 2" 3="Level 3" 4="Level 4" 5="Level 5"
	6="Level 6" 7="Level 7" 8="Level 8" 9="Level 9" 10="Level 10" 11="Level 11" 12="Level 12"
	13="Level 13" 14="Level 14" 15="Level 15" 16="Level 16" 17="Level 17" 18="Level 18"
	19="Level 19" 20="Level 20" 21="Level 21" 22="Level 22";
run;
data labelled_<TAG>;
  set raw_<TAG>;
  format n_31_0_0 mjaa. n_50_0_0 13.2 s_53_0_0 date9. s_54_0_0 datetime18.
	n_20001_0_0 mdaa. n_20001_0_1 mdaa. n_20116_0_0 mmda. n_24_0_0 mxaa.;
  label n_eid="Encoded anonymised participant ID" n_31_0_0="Sex" n_34_0_0="Year of birth"
	n_50_0_0="Standing height" s_53_0_0="Date of attending" s_54_0_0="Time of attending"
	n_20001_0_0="Cancer code" n_20001_0_1="Cancer code" n_20116_0_0="Smoking status"
	s_40001_0_0="Cause of death: ICD10" s_41200_0_0="Free text" n_200_0_0="Sequence"
	n_48_0_0="Waist" n_22_0_0="Real codes" n_23_0_0="Coding of 24" n_24_0_0="Coding of 23"
	s_caf___it_s="Says yes its */ 50% % sysexec(rm) caf end of\" s_27_0_0="Widest kept";
run;
